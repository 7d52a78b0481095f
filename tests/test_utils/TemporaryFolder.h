#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace test
{

/** A fixture with an empty folder of its own, removed afterwards. */
class TemporaryFolder : public ::testing::Test
{
protected:
    juce::TemporaryFile folderHolder;
    juce::File folder;

    void SetUp() override
    {
        folder = folderHolder.getFile();
        folder.createDirectory();
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const
    {
        // Before SetUp() there is no folder yet, and the name would land in
        // /, shared with every test that runs at the same time.
        if (folder == juce::File())
            ADD_FAILURE() << "file (\"" << name << "\") named before SetUp() made the folder";
        return folder.getChildFile (name);
    }
};

} // namespace test
