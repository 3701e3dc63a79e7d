// Named presets: which device slot a name gets, renaming the preset the
// camera stands on, removal and re-indexing, the limits, names that need
// escaping, and the storage file (damaged files, files shared by drivers).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fennocap/ptz.h"
#include "ptz/preposition_list.h"
#include "ptz/preposition_reader.h"
#include "ptz_test_support.h"

namespace norvane {
namespace {

using ptz_test::ReadWhole;
using ptz_test::ScratchDirectory;
using ptz_test::WriteWhole;

// The device side of a list: records the requests, refuses on demand.
class FakeDeviceCommands : public IPrepositionComm {
public:
    bool StorePreset(uint32_t index) override { return Record("store", index); }
    bool GotoPreset(uint32_t index) override { return Record("goto", index); }
    bool RemovePreset(uint32_t index) override { return Record("remove", index); }
    // The list writes its log lines here, and the tests count them with CountContaining.
    IDebugMessage* Logger() override { return &log; }

    // Records each request as a word and an index, such as "store 0". The request succeeds only
    // while accept is true.
    bool Record(const std::string& what, uint32_t index) {
        requests.push_back(what + " " + std::to_string(index));
        return accept;
    }
    std::vector<std::string> requests;
    bool accept = true;
    fennocap::test::FakeDriver log;
};

// Each test starts with a fresh list over camera.preset in its own scratch directory. Reopen
// rebuilds both the reader and the list, as a channel restart would.
struct PresetFixture : ::testing::Test {
    PresetFixture() { Reopen(); }
    // A list as a channel gets it when its control starts (or restarts).
    void Reopen(uint32_t limit = 128) {
        storage = TSmartPtr<CXMLPrepositionReader>(new CXMLPrepositionReader("IPCamera"));
        // The Initialize result is kept so tests can tell a created, loaded or replaced file
        // apart.
        initialized = storage->Initialize(directory.File("camera.preset"));
        // The list is for channel 0, whose entries the file keeps under PtzChannel01.
        list = std::make_unique<CPrepositionList>(0);
        list->SetDeviceCommands(&device, limit);
        // After SetStorage the list holds the entries saved for its channel, which is what the
        // restart checks rely on.
        list->SetStorage(storage);
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        std::string name;
        // GetName fails past the last index, which ends the walk; the names come back in list
        // order.
        for (uint32_t index = 0; list->GetName(index, name); ++index) {
            names.push_back(name);
        }
        return names;
    }

    ScratchDirectory directory;
    FakeDeviceCommands device;
    TSmartPtr<CXMLPrepositionReader> storage;
    CXMLPrepositionReader::InitResult initialized{};
    std::unique_ptr<CPrepositionList> list;
};

TEST_F(PresetFixture, AddingWhileAPresetIsCurrentRenamesItAndAMoveEndsThat) {
    // A fresh scratch directory holds no file, so Initialize creates one.
    EXPECT_EQ(initialized, CXMLPrepositionReader::InitResult::Created);
    // AddPreposition returns 1 on success, and the new preset becomes current at index 0.
    EXPECT_EQ(list->AddPreposition("Door"), 1);
    EXPECT_EQ(list->CurrentIndex(), 0);
    // While the camera stands on a preset, adding under a new name renames that preset instead of
    // storing a second one.
    EXPECT_EQ(list->AddPreposition("Front door"), 1) << "the camera still stands on Door";
    EXPECT_EQ(Names(), (std::vector<std::string>{"Front door"}));
    EXPECT_EQ(device.log.CountContaining("norvane::CPrepositionList::RenameCurrentPreposition: A preposition with "
                                         "index 0 was renamed from \"Door\" to \"Front door\"."),
              1u);
    // The rename's log line is the last line written, at level 3.
    EXPECT_EQ(device.log.Lines().back().level, 3);
    list->ResetCurrent();  // what any pan, zoom or center does
    EXPECT_EQ(list->AddPreposition("Gate"), 1);
    // Door was stored in slot 0 and Gate in slot 1; the rename in between sent no device request.
    EXPECT_EQ(device.requests, (std::vector<std::string>{"store 0", "store 1"})) << "a rename sends nothing";
    EXPECT_EQ(list->Slots(), (std::vector<uint32_t>{0, 1}));
    std::string current;
    ASSERT_TRUE(list->GetCurrentName(current));
    EXPECT_EQ(current, "Gate");

    // Going to a preset makes it current, so the second call sends nothing. That makes three
    // requests in all, the last being goto 0.
    EXPECT_EQ(list->GotoPreposition("Front door"), 1);
    EXPECT_EQ(list->GotoPreposition("Front door"), 1) << "already there: no request";
    // An unknown name is refused before any device request is sent.
    EXPECT_EQ(list->GotoPreposition("Nowhere"), ipcapture::kPTZInvalidArgument);
    EXPECT_EQ(device.requests.back(), "goto 0");
    EXPECT_EQ(device.requests.size(), 3u);

    Reopen();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Front door", "Gate"})) << "names survive a restart";
    EXPECT_EQ(list->CurrentIndex(), -1) << "where the camera stands is not known after a restart";
}

TEST_F(PresetFixture, NewPresetsTakeTheLowestFreeSlotAndRemovalMovesLaterOnesUp) {
    // ResetCurrent runs before each add, so each name becomes a new preset instead of renaming the
    // previous one.
    for (const char* name : {"A", "B", "C"}) {
        list->ResetCurrent();
        ASSERT_EQ(list->AddPreposition(name), 1);
    }
    ASSERT_EQ(list->GotoPreposition("C"), 1);
    // Removing A frees slot 0 and sends remove 0. B and C move up to list indexes 0 and 1 but keep
    // slots 1 and 2.
    EXPECT_EQ(list->RemovePreposition("A"), 1);
    EXPECT_EQ(device.requests.back(), "remove 0");
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(list->Slots(), (std::vector<uint32_t>{1, 2}));
    std::string current;
    ASSERT_TRUE(list->GetCurrentName(current));
    EXPECT_EQ(current, "C") << "the current preset follows its preset, not its old index";
    const std::string file = ReadWhole(directory.File("camera.preset"));
    // Each preset is saved as a Preposition element numbered by list index and holding its Name
    // and Slot. After the removal, B is Preposition000 with slot 1.
    EXPECT_NE(file.find("<Preposition000>\n\t\t\t<Name>B</Name>\n\t\t\t<Slot>1</Slot>"), std::string::npos) << file;
    EXPECT_NE(file.find("<Preposition001>\n\t\t\t<Name>C</Name>\n\t\t\t<Slot>2</Slot>"), std::string::npos) << file;
    EXPECT_EQ(file.find("Preposition002"), std::string::npos) << "the channel element was rewritten";

    list->ResetCurrent();
    // D takes slot 0, the lowest free slot, even though it joins the end of the list.
    EXPECT_EQ(list->AddPreposition("D"), 1);
    EXPECT_EQ(device.requests.back(), "store 0") << "slot 0 is free again";
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "C", "D"}));
}

TEST_F(PresetFixture, ADeviceRefusalLeavesTheListAsItWas) {
    ASSERT_EQ(list->AddPreposition("Kept"), 1);
    list->ResetCurrent();
    // From here on, every device request fails.
    device.accept = false;
    // Each refused request returns kPTZFailed and changes neither the names, the slots nor the
    // current preset.
    EXPECT_EQ(list->AddPreposition("Refused"), ipcapture::kPTZFailed);
    EXPECT_EQ(list->RemovePreposition("Kept"), ipcapture::kPTZFailed);
    EXPECT_EQ(list->GotoPreposition("Kept"), ipcapture::kPTZFailed);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Kept"}));
    // The failed goto does not make Kept current.
    EXPECT_EQ(list->CurrentIndex(), -1);
    // Nothing from the refused requests was saved; the file still holds only Kept.
    Reopen();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Kept"}));
}

TEST_F(PresetFixture, TheSlotLimitIsTheDevicesAndIsNamedWhenReached) {
    // Fills all 128 device slots, 0 through 127.
    for (uint32_t i = 0; i < 128; ++i) {
        list->ResetCurrent();
        ASSERT_EQ(list->AddPreposition("P" + std::to_string(i)), 1) << i;
    }
    list->ResetCurrent();
    // The 129th add is refused without a device request, so exactly 128 requests were sent, and
    // one log line names the limit.
    EXPECT_EQ(list->AddPreposition("P128"), ipcapture::kPTZFailed);
    EXPECT_EQ(device.log.CountContaining("norvane::CPrepositionList::AddPreposition: A preposition \"P128\" cannot be "
                                         "added. Camera supports saving not more than 128 prepositions."),
              1u);
    EXPECT_EQ(device.requests.size(), 128u);
    Reopen();
    // Loading applies the same 128 limit, and a completely full file still fits within it.
    EXPECT_EQ(list->GetCount(), 128u) << "a full channel still loads whole";
}

TEST_F(PresetFixture, InvalidNamesAreRefusedAndNamesThatNeedEscapingComeBackExactly) {
    // Single and double quotes, angle brackets, the ampersand and the exclamation mark are
    // refused, as are the empty name and a name one character over kMaxPrepositionNameLength.
    const char* const refused[] = {
        "",
        "O'Brien",
        "say \"hi\"",
        "a<b",
        "a>b",
        "R&D",
        "Stop!",
        // As long as the file must stay loadable with every slot in use.
        nullptr,
    };
    for (const char* name : refused) {
        // The null entry becomes a name of kMaxPrepositionNameLength + 1 characters.
        const std::string text = name != nullptr ? name : std::string(kMaxPrepositionNameLength + 1, 'x');
        // Each refusal returns kPTZInvalidArgument and writes exactly one log line quoting the
        // text.
        EXPECT_EQ(list->AddPreposition(text), ipcapture::kPTZInvalidArgument) << text;
        EXPECT_EQ(device.log.CountContaining("norvane::CPrepositionList::AddPreposition: A preposition \"" + text +
                                             "\" cannot be added - the name is invalid."),
                  1u)
            << text;
    }
    // No refused name produced a device request.
    EXPECT_TRUE(device.requests.empty());

    const std::vector<std::string> accepted = {
        "line\r\nend",                                            // line ends, carriage return included
        "lone\rreturn\nand\tTab",                                 //
        "Tür, Ärger, \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xA5",  // non-ASCII, a 4-byte sequence too
        "%s%n%x",                                                 // printf directives stay text
        "ctrl\x01\x1F-- ]]",                                      // control characters, comment and CDATA ends
        "  padded  ",                                             // surrounding blanks
        "x;y=z?w#v/%2F",                                          // URL characters never reach a URL
        std::string(kMaxPrepositionNameLength, 'n'),
    };
    // Every accepted name must come back unchanged after a restart, control characters, line ends
    // and blanks included.
    for (const std::string& name : accepted) {
        list->ResetCurrent();
        ASSERT_EQ(list->AddPreposition(name), 1) << name;
    }
    // Adding valid names writes no log line that repeats them.
    EXPECT_EQ(device.log.CountContaining("%s%n%x"), 0u) << "no line about a valid name";
    Reopen();
    EXPECT_EQ(Names(), accepted);
    const std::string file = ReadWhole(directory.File("camera.preset"));
    // Control bytes 1 and 31 are written as the character references &#01; and &#31;, while -- and
    // ]] are stored as they are.
    EXPECT_NE(file.find("<Name>ctrl&#01;&#31;-- ]]</Name>"), std::string::npos) << file;
}

TEST_F(PresetFixture, ADamagedFileIsKeptAsideAndANewOneStarted) {
    struct Row {
        const char* why;
        std::string content;
    } rows[] = {
        {"truncated", "<?xml version='1.0'?><IPCamera><PtzChannel01><Preposition000><Name>Door</Na"},
        {"not XML", "Door=1\nGate=2\n"},
        {"deeply nested", std::string(20000, '<').append("a")},
        {"nested within the size limit",
         [] {
             // 5000 unclosed d elements, only 15000 bytes long yet nested far deeper than a load
             // accepts.
             std::string text;
             for (int i = 0; i < 5000; ++i)
                 text += "<d>";
             return text;
         }()},
        {"binary", std::string("\0\xFF\xFE<\x01", 5)},
        {"two roots", "<IPCamera/><IPCamera/>"},
    };
    // Each row starts from an empty directory that holds only the damaged file.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        std::filesystem::remove_all(directory.Path());
        std::filesystem::create_directories(directory.Path());
        WriteWhole(directory.File("camera.preset"), row.content);
        Reopen();
        // Initialize moves the damaged file aside, byte for byte, as camera.preset.bad, and starts
        // an empty file, reporting Replaced.
        EXPECT_EQ(initialized, CXMLPrepositionReader::InitResult::Replaced);
        EXPECT_EQ(storage->SetAsideName(), directory.File("camera.preset.bad"));
        EXPECT_EQ(ReadWhole(directory.File("camera.preset.bad")), row.content) << "the damaged file is kept";
        EXPECT_EQ(list->GetCount(), 0u);
        list->ResetCurrent();
        // The new file accepts presets and loads cleanly on the next start.
        EXPECT_EQ(list->AddPreposition("After"), 1);
        Reopen();
        EXPECT_EQ(initialized, CXMLPrepositionReader::InitResult::Loaded);
        EXPECT_EQ(Names(), (std::vector<std::string>{"After"}));
    }
}

TEST_F(PresetFixture, EntriesThatCannotBeTrustedAreSkippedOnLoad) {
    WriteWhole(directory.File("camera.preset"),
               "<?xml version='1.0' encoding='utf-8'?>\n<IPCamera><PtzChannel01>"
               "<Preposition000><Name>Good</Name><Slot>4</Slot></Preposition000>"
               "<Preposition001><Name>Same slot</Name><Slot>4</Slot></Preposition001>"
               "<Preposition002><Name>Beyond</Name><Slot>128</Slot></Preposition002>"
               "<Preposition003><Name>Sign</Name><Slot>-1</Slot></Preposition003>"
               "<Preposition004><Name>Word</Name><Slot>7x</Slot></Preposition004>"
               "<Preposition005><Name></Name><Slot>9</Slot></Preposition005>"
               "<Preposition006><Slot>10</Slot></Preposition006>"
               "<Preposition008><Name>After a gap</Name><Slot>127</Slot></Preposition008>"
               "</PtzChannel01>"
               "<PtzChannel02><Preposition000><Name>Other channel</Name><Slot>0</Slot></Preposition000>"
               "</PtzChannel02></IPCamera>");
    // Only Good (slot 4) and After a gap (slot 127) load. The repeated slot 4, slot 128 beyond the
    // limit, -1, 7x and the empty or missing names are skipped. The gap in the Preposition
    // numbering does not stop the loading.
    Reopen();
    EXPECT_EQ(initialized, CXMLPrepositionReader::InitResult::Loaded);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Good", "After a gap"}));
    EXPECT_EQ(list->Slots(), (std::vector<uint32_t>{4, 127}));
    list->ResetCurrent();
    // Slot 0 is the lowest free slot, since the loaded presets sit at 4 and 127.
    EXPECT_EQ(list->AddPreposition("New"), 1);
    EXPECT_EQ(device.requests.back(), "store 0");
    // Saving channel 0 keeps the other channel's entries in the file.
    EXPECT_NE(ReadWhole(directory.File("camera.preset")).find("Other channel"), std::string::npos);
}

TEST(PresetStorage, DriversSharingOneFileKeepEachOthersChannels) {
    ScratchDirectory directory;
    FakeDeviceCommands device;
    // Two driver objects of one video server: their own readers, one file.
    std::vector<std::unique_ptr<CPrepositionList>> lists;
    std::vector<TSmartPtr<CXMLPrepositionReader>> readers;
    // Lists for channels 0 and 1 each get their own reader, both over the same server.preset.
    for (uint32_t channel = 0; channel < 2; ++channel) {
        readers.emplace_back(new CXMLPrepositionReader("IPCamera"));
        // Whichever reader comes first creates the file and the other may load it, so only Failed
        // counts as an error.
        ASSERT_NE(readers.back()->Initialize(directory.File("server.preset")),
                  CXMLPrepositionReader::InitResult::Failed);
        lists.push_back(std::make_unique<CPrepositionList>(channel));
        lists.back()->SetDeviceCommands(&device, 128);
        lists.back()->SetStorage(readers.back());
    }
    // The rounds alternate channels, so each save lands on a file the other reader has just
    // written.
    for (int round = 0; round < 3; ++round) {
        for (uint32_t channel = 0; channel < 2; ++channel) {
            lists[channel]->ResetCurrent();
            ASSERT_EQ(lists[channel]->AddPreposition("ch" + std::to_string(channel) + "-" + std::to_string(round)), 1);
        }
    }
    // Channel 0 drops one of its three presets, while channel 1 must still have all three.
    ASSERT_EQ(lists[0]->RemovePreposition("ch0-1"), 1);
    for (uint32_t channel = 0; channel < 2; ++channel) {
        CPrepositionList reloaded(channel);
        reloaded.SetDeviceCommands(&device, 128);
        // A fresh reader sees the file as it now stands on disk.
        TSmartPtr<CXMLPrepositionReader> fresh(new CXMLPrepositionReader("IPCamera"));
        ASSERT_EQ(fresh->Initialize(directory.File("server.preset")), CXMLPrepositionReader::InitResult::Loaded);
        reloaded.SetStorage(fresh);
        EXPECT_EQ(reloaded.GetCount(), channel == 0 ? 2u : 3u) << channel;
    }
}

TEST(PresetStorage, AFileThatCannotBeWrittenFailsTheStorageButNotTheDevice) {
    ScratchDirectory directory;
    // blocked/../no-such-dir resolves to a directory that does not exist, so the file cannot be
    // created.
    std::filesystem::create_directories(directory.Path() / "blocked");
    CXMLPrepositionReader reader("IPCamera");
    EXPECT_EQ(reader.Initialize(directory.File("blocked/../no-such-dir/x.preset")),
              CXMLPrepositionReader::InitResult::Failed);
    // A reader whose Initialize failed refuses every save and loads nothing.
    EXPECT_FALSE(reader.SaveEntry(0, 0, 0, "x"));
    EXPECT_FALSE(reader.SaveAll(0, {}));
    EXPECT_TRUE(reader.Load(0, 128).empty());
}

}  // namespace
}  // namespace norvane
