/*
 * Runs the background service: an exclusive lock on a file lets only one run at a time, kept
 * settings and profile are loaded, and a Unix socket is served on PipeWire's main loop. Each
 * connection is a client entry keyed by its descriptor: `receive` gathers bytes up to a newline,
 * `handle` runs the command, and `answer` writes one reply and drops the client. Learn requests
 * are parked in `waitingForPass` or `waitingForNextPass` until `learnDone` answers them. A
 * once-a-second timer drops clients that have not finished a request; `run` must follow
 * construction and blocks until a signal quits the loop.
 */
#include "tools/mic/MicService.h"

#include "common/ProfileText.h"
#include "tools/mic/SmallFiles.h"
#include "tools/mic/ControlSocket.h"
#include "tools/mic/MicError.h"
#include "tools/mic/ProfileStore.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <algorithm>

namespace qen::mic
{
namespace
{
    /** The quiet level may move this far from the profile's before `status` asks for a new pass. */
    constexpr double noiseMovedDb = 6.0;
    // Bytes a client may send without a newline before its request is refused.
    constexpr size_t longestRequest = 8192;
    // At this many clients `accept` stops listening; `drop` turns listening back on.
    constexpr size_t mostClients = 64;
    /** A client that has not sent its whole request by then is dropped, so
        connections that never write cannot take every place. */
    constexpr auto requestTimeout = std::chrono::seconds (5);

    // One decimal place, so -62.34 gives "-62.3 dBFS".
    std::string decibels (double value)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%.1f dBFS", value);
        return text;
    }

    // `%g` drops trailing zeros: 48000 gives "48000" and 44100.5 gives "44100.5".
    std::string number (double value)
    {
        char text[32];
        std::snprintf (text, sizeof text, "%g", value);
        return text;
    }
} // namespace

MicService::MicService (const MicPaths& micPaths)
    : paths (micPaths)
{
    makeFolders (paths.lock.substr (0, paths.lock.rfind ('/')));
    lockFd = ::open (paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        throw MicError ("cannot open " + quoted (paths.lock) + ": " + std::strerror (errno));
    // `LOCK_NB` makes a second run fail at once instead of waiting; the lock holds as long as
    // `lockFd` stays open, which is until the destructor.
    if (::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (lockFd);
        throw MicError ("vazezav-mic is already running");
    }

    loadKept();
    listen();
}

MicService::~MicService()
{
    // Clients learn of the end by their closed connection: a pass cut short
    // as PipeWire goes below then answers no one and starts no other.
    waitingForPass.clear();
    waitingForNextPass.clear();
    for (auto& [fd, client] : clients)
        ::close (fd);
    clients.clear();
    // `PipeWireMic` was built on this main loop's loop, so it goes before the loop is destroyed.
    pipewire.reset();
    if (mainLoop != nullptr)
    {
        for (auto* source : { listenWatch, slowClientTimer })
            if (source != nullptr)
                pw_loop_destroy_source (pw_main_loop_get_loop (mainLoop), source);
        pw_main_loop_destroy (mainLoop);
    }
    // The socket file is removed only when this run made a listening descriptor.
    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (paths.socket.c_str());
    }
    ::close (lockFd);
}

/** What the last run kept: a file that cannot be read is named, and set aside for defaults. */
void MicService::loadKept()
{
    // An unreadable settings file is reported, not fatal: `settings` keeps its default values.
    try
    {
        settings = MicSettings::load (paths.settingsFile);
    }
    catch (const MicError& error)
    {
        std::fprintf (stderr, "vazezav-mic: %s; using the default settings\n", error.what());
    }

    struct stat info{};
    // A missing profile file is not reported, since `stat` fails and nothing is loaded; only a
    // file that exists but cannot be read gets a message.
    if (::stat (paths.profileFile.c_str(), &info) == 0)
    {
        try
        {
            profile = ProfileStore::load (paths.profileFile);
            engine.setProfile (*profile);
            std::fprintf (stderr, "vazezav-mic: profile %s at %s Hz from %s\n", decibels (profile->levelDbfs()).c_str(),
                          number (profile->sampleRate).c_str(), paths.profileFile.c_str());
        }
        catch (const MicError& error)
        {
            std::fprintf (stderr, "vazezav-mic: %s; no profile until one is learned\n", error.what());
        }
    }
    // Runs on every path, so the engine gets either the loaded settings or the defaults.
    applySettings();
}

void MicService::listen()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path plus its terminating zero must fit `sun_path`.
    if (paths.socket.size() >= sizeof address.sun_path)
        throw MicError ("the socket path " + quoted (paths.socket) + " is too long");
    std::memcpy (address.sun_path, paths.socket.c_str(), paths.socket.size() + 1);

    // The lock is ours: a socket left there was a killed run's.
    ::unlink (paths.socket.c_str());
    // Non-blocking, so `accept` can take connections until `accept4` reports EAGAIN without
    // stalling the loop.
    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // `errno` comes from whichever of the three calls failed first; the backlog holds 16 waiting
    // connections.
    if (listenFd < 0 || ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0 || ::listen (listenFd, 16) != 0)
        throw MicError ("cannot listen on " + quoted (paths.socket) + ": " + std::strerror (errno));
    ::chmod (paths.socket.c_str(), 0600);
}

void MicService::run()
{
    pw_init (nullptr, nullptr);
    mainLoop = pw_main_loop_new (nullptr);
    if (mainLoop == nullptr)
        throw MicError ("cannot make PipeWire's main loop");
    auto* loop = pw_main_loop_get_loop (mainLoop);

    // The lambda captures nothing, so it converts to the plain function pointer the loop takes;
    // `data` is the main loop to quit.
    const auto quit = [] (void* data, int) { pw_main_loop_quit (static_cast<pw_main_loop*> (data)); };
    pw_loop_add_signal (loop, SIGINT, quit, mainLoop);
    pw_loop_add_signal (loop, SIGTERM, quit, mainLoop);
    pw_loop_add_signal (loop, SIGHUP, quit, mainLoop);
    // A write to a client that has gone then returns an error instead of ending the service.
    std::signal (SIGPIPE, SIG_IGN);

    listenWatch = pw_loop_add_io (
        loop, listenFd, SPA_IO_IN, false, [] (void* self, int, uint32_t) { static_cast<MicService*> (self)->accept(); }, this);

    // Armed only while clients are connected, so an unused service sleeps.
    slowClientTimer = pw_loop_add_timer (loop, [] (void* self, uint64_t) { static_cast<MicService*> (self)->dropSlowClients(); }, this);

    // `learnDone` receives each finished pass's profile or error message through this callback.
    pipewire = std::make_unique<PipeWireMic> (*loop, engine, [this] (std::optional<NoiseProfile> learned, const std::string& error)
                                              { learnDone (std::move (learned), error); });
    pipewire->setInput (settings.input);
    std::fprintf (stderr, "vazezav-mic: listening on %s\n", paths.socket.c_str());
    // Blocks until SIGINT, SIGTERM or SIGHUP quits the loop; the destructor then tears everything
    // down.
    pw_main_loop_run (mainLoop);
}

void MicService::applySettings() { engine.setSettings ({ settings.amount, settings.sensitivity, settings.mode }, settings.bypass); }

//==============================================================================
void MicService::accept()
{
    auto* loop = pw_main_loop_get_loop (mainLoop);
    for (;;)
    {
        // Out of descriptors, or as many clients as it serves: it stops
        // listening (rather than spin on a waiting connection) until one goes.
        if (clients.size() >= mostClients)
        {
            pw_loop_update_io (loop, listenWatch, 0);
            return;
        }
        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            // Errors such as EMFILE turn the listen watch off; `drop` turns it back on when a
            // client leaves.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                pw_loop_update_io (loop, listenWatch, 0);
            return;
        }
        // The timer runs only while clients exist: it is armed with the first one and disarmed in
        // `dropSlowClients` once none are left.
        if (clients.empty())
            armSlowClientTimer (true);
        // Keyed by descriptor; the kernel does not hand out the same number twice while it is
        // open.
        auto& client = clients[fd];
        client.fd = fd;
        client.watch = pw_loop_add_io (
            pw_main_loop_get_loop (mainLoop), fd, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false,
            [] (void* self, int descriptor, uint32_t) { static_cast<MicService*> (self)->receive (descriptor); }, this);
    }
}

void MicService::drop (int fd)
{
    const auto client = clients.find (fd);
    if (client == clients.end())
        return;
    pw_loop_destroy_source (pw_main_loop_get_loop (mainLoop), client->second.watch);
    ::close (fd);
    clients.erase (client);
    // Turns the listen watch back on, since `accept` may have switched it off at the limit or
    // after an error.
    pw_loop_update_io (pw_main_loop_get_loop (mainLoop), listenWatch, SPA_IO_IN);
    // Removes the descriptor from both waiting lists, so that `learnDone` never answers a later
    // client that reuses the number.
    std::erase (waitingForPass, fd);
    std::erase (waitingForNextPass, fd);
}

bool MicService::waitsForPass (int fd) const
{
    return std::find (waitingForPass.begin(), waitingForPass.end(), fd) != waitingForPass.end()
           || std::find (waitingForNextPass.begin(), waitingForNextPass.end(), fd) != waitingForNextPass.end();
}

void MicService::dropSlowClients()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<int> slow;
    for (const auto& [fd, client] : clients)
        if (now - client.connected > requestTimeout && ! waitsForPass (fd))
            slow.push_back (fd);
    // The slow ones are collected first because `answer` erases from `clients`, which would break
    // the loop above.
    for (const int fd : slow)
        answer (fd, false, "no whole request within " + std::to_string (requestTimeout.count()) + " s");
    if (clients.empty())
        armSlowClientTimer (false);
}

void MicService::armSlowClientTimer (bool armed)
{
    // The timer first fires after one second and then every second, so a slow client goes between
    // 5 and 6 seconds after it connected.
    timespec everySecond{ 1, 0 };
    pw_loop_update_timer (pw_main_loop_get_loop (mainLoop), slowClientTimer, armed ? &everySecond : nullptr, armed ? &everySecond : nullptr, false);
}

void MicService::answer (int fd, bool ok, const std::string& text)
{
    auto reply = std::string (ok ? "ok\n" : "error\n") + text;
    // Ensures the reply ends with a newline: ok with "" stays "ok\n", while error with "bad"
    // becomes "error\nbad\n".
    if (! reply.empty() && reply.back() != '\n')
        reply += '\n';

    // The answer is small; the socket takes it whole unless the client has gone.
    const int flags = ::fcntl (fd, F_GETFL);
    ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    // With blocking sends and a 2-second send timeout, a full socket stalls the loop for a bounded
    // time instead of the reply being cut off by EAGAIN.
    timeval timeout{ 2, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    for (size_t done = 0; done < reply.size();)
    {
        const auto n = ::send (fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        // On EINTR with nothing sent, the loop retries from the same offset.
        if (n <= 0 && errno != EINTR)
            break;
        done += n > 0 ? (size_t) n : 0;
    }
    // Every answer ends the connection: one request per connection.
    drop (fd);
}

void MicService::receive (int fd)
{
    auto found = clients.find (fd);
    if (found == clients.end())
        return;
    auto& client = found->second;

    char block[1024];
    const auto n = ::read (fd, block, sizeof block);
    // EAGAIN or EINTR means nothing was read this time; the watch fires again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0)
    {
        drop (fd); // gone before asking, or while waiting for a pass
        return;
    }
    // Bytes from a client waiting for a pass are read and thrown away, so the watch does not keep
    // firing; only its closing matters.
    if (waitsForPass (fd))
        return;

    client.received.append (block, (size_t) n);
    const auto end = client.received.find ('\n');
    if (end == std::string::npos)
    {
        // The check comes after the append, so up to 1024 bytes beyond the limit may gather before
        // the request is refused.
        if (client.received.size() > longestRequest)
            answer (fd, false, "the request is too long");
        return;
    }

    std::string text;
    bool ok = true;
    try
    {
        // Only the text before the first newline is used. A false return means the answer is
        // deferred: the client stays connected with no reply yet.
        if (! handle (fd, control::words (client.received.substr (0, end)), text, ok))
            return;
    }
    catch (const MicError& error)
    {
        ok = false;
        text = error.what();
    }
    answer (fd, ok, text);
}

bool MicService::handle (int fd, const std::vector<std::string>& words, std::string& text, bool& ok)
{
    // `words` always yields at least one word, so the first element exists even for an empty line.
    const auto& command = words[0];
    // The MicError thrown here is caught in `receive` and sent as an error answer.
    const auto wrong = [&] (const std::string& why) { throw MicError (why); };
    // The file is written first, so when `save` throws, `settings` and the engine stay as they
    // were.
    const auto saveSettings = [&] (const MicSettings& changed)
    {
        changed.save (paths.settingsFile);
        settings = changed;
        applySettings();
    };

    if (command == "status" && words.size() == 1)
        text = status();
    else if (command == "learn" && words.size() == 1)
    {
        // A request during a running pass waits for a whole pass of its own rather than sharing
        // one already partly heard.
        if (pipewire->learning())
            waitingForNextPass.push_back (fd);
        else
        {
            std::string whyNot;
            if (! pipewire->startLearning (whyNot))
                wrong ("cannot learn: " + whyNot);
            waitingForPass.push_back (fd);
        }
        return false;
    }
    else if (command == "set" && words.size() == 3 && (words[1] == "amount" || words[1] == "sensitivity"))
    {
        const auto value = MicSettings::percent (words[2]);
        if (! value)
            wrong (words[1] + " takes a number from 0 to 100, not '" + words[2] + "'");
        auto changed = settings;
        (words[1] == "amount" ? changed.amount : changed.sensitivity) = *value;
        saveSettings (changed);
        text = words[1] + " " + state::shortestText (*value);
    }
    else if (command == "set" && words.size() == 3 && words[1] == "mode")
    {
        const auto mode = gainModeNamed (words[2]);
        if (! mode)
            wrong (MicSettings::whyNotAMode (words[2]));
        auto changed = settings;
        changed.mode = *mode;
        saveSettings (changed);
        text = "mode " + words[2];
    }
    else if (command == "bypass" && words.size() == 2 && (words[1] == "on" || words[1] == "off"))
    {
        auto changed = settings;
        changed.bypass = words[1] == "on";
        saveSettings (changed);
        text = "bypass " + words[1];
    }
    else if (command == "input" && words.size() == 2 && ! words[1].empty())
    {
        // "default" is stored as an empty name, which means the default microphone.
        const auto name = words[1] == "default" ? std::string() : words[1];
        if (! name.empty() && ! pipewire->connected())
            wrong ("PipeWire is not running: cannot look for the microphone '" + name + "'");
        if (name == PipeWireMic::sourceName)
            wrong ("'" + name + "' is this microphone itself: name the one it should read");
        if (! name.empty() && ! pipewire->hasSource (name))
            wrong ("no microphone is named '" + name + "' (see 'pw-cli ls Node' or 'wpctl status')");
        auto changed = settings;
        changed.input = name;
        saveSettings (changed);
        pipewire->setInput (name);
        text = "reading " + (name.empty() ? std::string ("the default microphone") : name);
    }
    else if (command == "profile" && words.size() == 3 && (words[2].empty() || words[2][0] != '/'))
        wrong ("a profile's path must be absolute");
    else if (command == "profile" && words.size() == 3 && words[1] == "save")
    {
        if (! profile)
            wrong ("no profile to save: learn one first");
        ProfileStore::save (words[2], *profile);
        text = "saved the profile to " + words[2];
    }
    else if (command == "profile" && words.size() == 3 && words[1] == "load")
    {
        const auto loaded = ProfileStore::load (words[2]);
        // Its bins would mean other frequencies here: it would turn the mic
        // off in all but name, and replace a kept profile that fits.
        if (! loaded.fitsRate (pipewire->graphRate()))
            wrong ("the profile was learned at " + number (loaded.sampleRate) + " Hz, but the graph runs at " + number (pipewire->graphRate())
                   + " Hz: learn the noise again, or load one learned at " + number (pipewire->graphRate()) + " Hz");
        // The profile is kept on disk before use; if saving throws, the profile and the engine
        // stay unchanged.
        makeFolders (paths.profileFile.substr (0, paths.profileFile.rfind ('/')));
        ProfileStore::save (paths.profileFile, loaded);
        profile = loaded;
        engine.setProfile (loaded);
        text = "loaded noise " + decibels (loaded.levelDbfs()) + " at " + number (loaded.sampleRate) + " Hz";
    }
    else
        wrong ("unknown request");

    ok = true;
    return true;
}

void MicService::learnDone (std::optional<NoiseProfile> learned, const std::string& error)
{
    bool ok = false;
    std::string text = error;
    // An all-zero capture gives a level of minus infinity, which counts as nothing learned.
    if (learned && ! std::isfinite (learned->levelDbfs()))
        text = "the mic gave nothing but digital silence: nothing was learned (is it muted?)";
    else if (learned)
    {
        // In use at once; kept on disk for the next start.
        profile = learned;
        engine.setProfile (*learned);
        text = "learned noise " + decibels (learned->levelDbfs());
        try
        {
            makeFolders (paths.profileFile.substr (0, paths.profileFile.rfind ('/')));
            ProfileStore::save (paths.profileFile, *learned);
            ok = true;
        }
        catch (const MicError& failure)
        {
            text += ", in use but not kept for the next start: " + std::string (failure.what());
        }
    }

    // `std::exchange` empties the list before answering, because `answer` calls `drop`, which
    // erases from these lists.
    for (const int fd : std::exchange (waitingForPass, {}))
        answer (fd, ok, text);

    // Requests made during that pass get a pass of their own.
    waitingForPass = std::exchange (waitingForNextPass, {});
    if (! waitingForPass.empty())
    {
        std::string whyNot;
        if (! pipewire->startLearning (whyNot))
            for (const int fd : std::exchange (waitingForPass, {}))
                answer (fd, false, "cannot learn: " + whyNot);
    }
}

std::string MicService::status() const
{
    std::string text;
    const auto line = [&] (const std::string& key, const std::string& value) { text += key + ": " + value + "\n"; };
    const auto rate = pipewire->graphRate();

    line ("pipewire", pipewire->connected() ? "connected" : "not running (waiting for it)");
    line ("input", settings.input.empty() ? "default" : settings.input);
    line ("mic", pipewire->sourceInUse().value_or ("none linked"));
    if (profile)
        line ("profile", decibels (profile->levelDbfs()) + " at " + number (profile->sampleRate) + " Hz"
                             + (profile->fitsRate (rate) ? "" : " (set aside: the graph runs at " + number (rate) + " Hz)"));
    else
        line ("profile", "none (run 'vazezav-mic learn' in a quiet moment)");
    line ("amount", state::shortestText (settings.amount));
    line ("sensitivity", state::shortestText (settings.sensitivity));
    line ("mode", std::string (gainModeName (settings.mode)));
    line ("bypass", settings.bypass ? "on" : "off");
    line ("learning", pipewire->learning() ? "yes" : "no");
    // The milliseconds are rounded to a tenth: 1024 samples at 48000 Hz give 213.33, which rounds
    // to 213 and prints as 21.3 ms.
    line ("latency", std::to_string (MicEngine::latencySamples) + " samples (" + number (std::round (MicEngine::latencySamples / rate * 10000.0) / 10.0)
                         + " ms at " + number (rate) + " Hz)");
    line ("channels", std::to_string (pipewire->channels()));
    const auto recorders = pipewire->recorders();
    // Gives "yes (1 link)" or "yes (3 links)".
    line ("recording", recorders > 0 ? "yes (" + std::to_string (recorders) + " link" + (recorders > 1 ? "s" : "") + ")" : "no");

    const auto quiet = engine.quietLevelDbfs();
    line ("quiet level", quiet ? decibels (*quiet) : std::string ("not heard yet"));
    // For example, a profile at -60 dBFS and a quiet level of -52 dBFS differ by 8 dB, which is
    // more than 6, so the hint is shown.
    if (quiet && profile && std::abs (*quiet - profile->levelDbfs()) > noiseMovedDb)
        text += "the noise has changed: learn again\n";
    return text;
}

} // namespace qen::mic
