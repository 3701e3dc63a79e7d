// The device's PTZ handler against the emulated dome camera: controls per
// channel, the preset file named by the host, a recall that brings the head
// back, and what happens without a preset file.
#include <gtest/gtest.h>

#include <string>

#include "ptz/ptz_handler.h"
#include "ptz_test_support.h"

namespace norvane {
namespace {

using ptz_test::DomeCamera;
using ptz_test::ReadWhole;
using ptz_test::ScratchDirectory;

// Returns the name at index, or "(none)" when GetPresetName does not report success; the buffer
// starts zeroed.
std::string Name(ipcapture::IIPPTZApiEx& control, uint32_t index) {
    char buffer[64] = {};
    return control.GetPresetName(index, buffer, sizeof buffer) == ipcapture::kPTZQueued ? buffer : "(none)";
}

// The first handler lives in a scope, so it is gone before the file is read. A second handler then
// reloads that file.
TEST(PTZHandler, PresetsAreStoredRecalledAndRemovedOnTheDeviceAndKeptInTheFile) {
    DomeCamera camera;
    ScratchDirectory directory;
    const std::string file = directory.File("TOVI_001C63ABCDEF.preset");
    camera.driver.SetCustomParameter(3, file);
    camsim::PtzPosition door;
    {
        CToviPTZHandler handler(&camera.driver, 1);
        EXPECT_EQ(handler.GetChannelControl(1), nullptr) << "the device has one channel";
        auto* control = static_cast<ipcapture::IIPPTZApiEx*>(handler.GetChannelControl(0));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(handler.GetChannelControl(0), control) << "one control per channel";
        EXPECT_TRUE(control->IsAvailable());

        ASSERT_EQ(control->StartMove(1, 16), ipcapture::kPTZQueued);
        ASSERT_EQ(control->StopAll(), ipcapture::kPTZQueued);
        // Five commands so far: the move and four pan/tilt stops.
        ASSERT_TRUE(camera.WaitForCommands(5));
        ASSERT_EQ(control->AddPreset("Door"), ipcapture::kPTZQueued);
        door = camera.device.GetPtzPosition(1);
        EXPECT_EQ(door.pan, 100);

        ASSERT_EQ(control->ZoomIn(16), ipcapture::kPTZQueued);
        ASSERT_EQ(control->StopAll(), ipcapture::kPTZQueued);
        // Eight commands so far: the five above, storedevicepreset=1 from Door, then the zoom and
        // its single stop.
        ASSERT_TRUE(camera.WaitForCommands(8));
        ASSERT_EQ(control->AddPreset("Gate"), ipcapture::kPTZQueued) << "zooming forgot Door: a new preset";
        EXPECT_EQ(control->GetPresetCount(), 2);
        EXPECT_NE(camera.device.GetPtzPosition(1), door);

        // The position is compared right after GotoPreset returns, without waiting, so the recall
        // has reached the device by then.
        ASSERT_EQ(control->GotoPreset("Door"), ipcapture::kPTZQueued);
        EXPECT_EQ(camera.device.GetPtzPosition(1), door) << "the recall brought the head back";
        char current[16] = {};
        ASSERT_EQ(control->GetCurrentPresetName(current, sizeof current), ipcapture::kPTZQueued);
        EXPECT_STREQ(current, "Door");
        char small[4] = {};
        EXPECT_EQ(control->GetPresetName(0, small, sizeof small), ipcapture::kPTZInvalidArgument)
            << "\"Door\" and its zero do not fit 4 bytes";
        // Exactly 5 bytes, the name plus its terminator, is accepted.
        char exact[5] = {};
        EXPECT_EQ(control->GetPresetName(0, exact, sizeof exact), ipcapture::kPTZQueued);
        EXPECT_STREQ(exact, "Door");

        // The head still sits at the recalled Door position, so "Front door" sends no store
        // request and takes over slot 0, as the request list and the saved file show. Removing
        // Gate then leaves one preset on the device.
        ASSERT_EQ(control->AddPreset("Front door"), ipcapture::kPTZQueued);
        ASSERT_EQ(control->RemovePreset("Gate"), ipcapture::kPTZQueued);
        // Removing the same name a second time is refused as invalid.
        EXPECT_EQ(control->RemovePreset("Gate"), ipcapture::kPTZInvalidArgument);
        EXPECT_EQ(camera.device.PtzPresets(1).size(), 1u);
        EXPECT_EQ(camera.device.PtzPresets(1).count(1), 1u) << "slot 0 is the device's preset 1";
        const std::vector<std::string> presetRequests = {"storedevicepreset=1", "storedevicepreset=2",
                                                         "gotodevicepreset=1", "removedevicepreset=2"};
        std::vector<std::string> seen;
        // Only preset requests are kept; move, zoom and stop requests are dropped.
        for (const std::string& command : camera.Commands()) {
            if (command.find("devicepreset") != std::string::npos) {
                seen.push_back(command);
            }
        }
        EXPECT_EQ(seen, presetRequests);
    }
    // The first handler has left its scope, so the presets it stored are in the file by now.
    const std::string saved = ReadWhole(file);
    EXPECT_NE(saved.find("<IPCamera>"), std::string::npos) << saved;
    // The file holds tab-indented XML with the channel numbered from 01, a three-digit preposition
    // index, the name and the slot.
    EXPECT_NE(saved.find("<PtzChannel01>\n\t\t<Preposition000>\n\t\t\t<Name>Front door</Name>\n\t\t\t<Slot>0</Slot>"),
              std::string::npos)
        << saved;

    // A restart of the host: the names come back from the file.
    CToviPTZHandler restarted(&camera.driver, 1);
    // A new handler on the same driver reads the names back and recalls Front door to the Door
    // position.
    auto* control = static_cast<ipcapture::IIPPTZApiEx*>(restarted.GetChannelControl(0));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetPresetCount(), 1);
    EXPECT_EQ(Name(*control, 0), "Front door");
    ASSERT_EQ(control->GotoPreset("Front door"), ipcapture::kPTZQueued);
    EXPECT_EQ(camera.device.GetPtzPosition(1), door);
}

// An empty value, "(none)" and a missing parameter all give no control. Both log lines appear once
// however often the control is asked for, and no request reaches the device.
TEST(PTZHandler, WithoutAPresetFileTheChannelGetsNoControl) {
    DomeCamera camera;
    for (const char* value : std::initializer_list<const char*>{"", "(none)", nullptr}) {
        // Parameters and log lines are cleared each round, so each round's log is checked on its
        // own.
        camera.driver.ClearCustomParameters();
        camera.driver.ClearLines();
        if (value != nullptr) {
            camera.driver.SetCustomParameter(3, value);
        }
        CToviPTZHandler handler(&camera.driver, 1);
        EXPECT_EQ(handler.GetChannelControl(0), nullptr);
        EXPECT_EQ(handler.GetChannelControl(0), nullptr);
        EXPECT_EQ(camera.driver.Texts(),
                  (std::vector<std::string>{
                      "norvane::CToviPTZHandler::GetXMLStorageFileName: PTZ handler for 127.0.0.1:" +
                          std::to_string(camera.device.HttpPort()) +
                          " device cannot be initialized. Required custom parameter was not defined!",
                      "norvane::CBasePTZHandler::InitializeXMLStorage: PTZ module cannot be initialized! Name of "
                      "file for preset storing was not defined"}))
            << "said once, however often the host asks";
    }
    EXPECT_TRUE(camera.device.Requests().All().empty());
}

// The file is cut off mid-element. The handler logs that it kept the old file as ".bad" and
// started a new one, and a new preset is then written into the fresh file.
TEST(PTZHandler, ADamagedPresetFileIsReportedAndTheControlStillWorks) {
    DomeCamera camera;
    ScratchDirectory directory;
    const std::string file = directory.File("camera.preset");
    ptz_test::WriteWhole(file, "<IPCamera><PtzChannel01><Preposition000><Name>Do");
    camera.driver.SetCustomParameter(3, file);
    CToviPTZHandler handler(&camera.driver, 1);
    auto* control = static_cast<ipcapture::IIPPTZApiEx*>(handler.GetChannelControl(0));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(camera.driver.CountContaining("norvane::CBasePTZHandler::InitializeXMLStorage: preset file \"" + file +
                                            "\" could not be read; it was kept as \"" + file +
                                            ".bad\" and a new one was started"),
              1u);
    EXPECT_EQ(control->AddPreset("Door"), ipcapture::kPTZQueued);
    EXPECT_NE(ReadWhole(file).find("<Name>Door</Name>"), std::string::npos);
}

}  // namespace
}  // namespace norvane
