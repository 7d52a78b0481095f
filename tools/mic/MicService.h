#pragma once

#include "tools/mic/MicEngine.h"
#include "tools/mic/MicSettings.h"
#include "tools/mic/PipeWireMic.h"

#include <pipewire/pipewire.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qen::mic
{

/** The running microphone (`vazezav-mic run`): the engine, the PipeWire
    side, the user's settings and profile kept on disk, and the control
    socket through which the same program's commands reach it. Everything
    here but the engine's audio side runs on the main loop's thread.
*/
class MicService
{
public:
    /** Throws a MicError when another service runs or the socket cannot be made. */
    explicit MicService (const MicPaths&);
    ~MicService();

    /** Runs until SIGINT, SIGTERM or SIGHUP. */
    void run();

private:
    struct Client
    {
        int fd;
        spa_source* watch = nullptr;
        std::string received;
        std::chrono::steady_clock::time_point connected = std::chrono::steady_clock::now();
    };

    MicPaths paths;
    MicSettings settings;
    /** The profile the engine keeps, as last learned or loaded. */
    std::optional<NoiseProfile> profile;
    MicEngine engine;

    pw_main_loop* mainLoop = nullptr;
    std::unique_ptr<PipeWireMic> pipewire;
    int lockFd = -1, listenFd = -1;
    spa_source* listenWatch = nullptr;
    spa_source* slowClientTimer = nullptr;
    std::map<int, Client> clients;
    /** Clients waiting for the pass that runs, and for one after it. */
    std::vector<int> waitingForPass, waitingForNextPass;

    void loadKept();
    void listen();
    void accept();
    void receive (int fd);
    void answer (int fd, bool ok, const std::string& text);
    void drop (int fd);
    bool waitsForPass (int fd) const;
    void dropSlowClients();
    void armSlowClientTimer (bool armed);
    /** Runs one request; returns false when the answer comes later (a pass). */
    bool handle (int fd, const std::vector<std::string>& words, std::string& text, bool& ok);
    void learnDone (std::optional<NoiseProfile>, const std::string& error);
    void applySettings();
    std::string status() const;
};

} // namespace qen::mic
