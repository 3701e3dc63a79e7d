// The PTZ command path: which request each command becomes, speed scaling,
// stops, the queue bound, and how a channel behaves towards a slow, failing
// or absent device, against the emulated dome camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ptz/ptz_control.h"
#include "ptz/tovi_ptz_comm.h"
#include "ptz_test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using ptz_test::DomeCamera;

// Builds the capability set for a command object made without a control: pan, tilt, zoom and focus
// on, every other operation off, and the family's preset limit.
CPtzCapabilities ToviCapabilities() {
    CPtzCapabilities capabilities;
    for (uint32_t flag : {kPTZCapabilityPan, kPTZCapabilityTilt, kPTZCapabilityZoom, kPTZCapabilityFocus}) {
        capabilities.SetFlag(flag, true);
    }
    capabilities.SetLimit(kToviPresetLimit);
    return capabilities;
}

// The expected values fit minimum + (speed - 1) * (100 - minimum) / 15 with integer division. For
// speed 8 that gives 10 + 7*90/15 = 52 for pan/tilt and 1 + 7*99/15 = 47 for zoom/focus. Speeds
// outside 1..16 are clamped to the ends instead of wrapping.
TEST(PTZSpeed, ScalesTheHostRangeOntoTheDeviceRange) {
    struct Row {
        uint32_t speed;
        uint32_t panTilt;
        uint32_t zoomFocus;
        const char* why;
    } rows[] = {
        {1, 10, 1, "slowest"},
        {2, 16, 7, "one step: 90/15 and 99/15, truncated"},
        {8, 52, 47, "middle"},
        {15, 94, 93, ""},
        {16, 100, 100, "fastest reaches 100"},
        {0, 10, 1, "below the range: the slowest, never a wrapped number"},
        {17, 100, 100, "above the range: never beyond what the device takes"},
        {0xFFFFFFFFu, 100, 100, ""},
    };
    // Each host speed is checked against both device minimums, so one table covers both scales.
    for (const Row& row : rows) {
        EXPECT_EQ(ScalePTZSpeed(row.speed, kPanTiltMinimumSpeed), row.panTilt) << row.speed << " " << row.why;
        EXPECT_EQ(ScalePTZSpeed(row.speed, kZoomFocusMinimumSpeed), row.zoomFocus) << row.speed << " " << row.why;
    }
}

// Directions 0 and 1 pan with a negative and a positive sign, and 2 and 3 tilt with a positive and
// a negative sign. Directions 4 to 7 combine both signs, and 8 and 9 zoom positive and negative.
// The speed becomes the magnitude through the scaling above, and an empty text marks a command the
// family cannot express.
TEST(PTZRequests, EachCommandBecomesItsRequestText) {
    struct Row {
        uint32_t command, subCommand, speed, direction;
        const char* text;
    } rows[] = {
        {kPTZCommandMove, 0, 16, 0, "cpantiltmove=-100,0"},
        {kPTZCommandMove, 0, 16, 1, "cpantiltmove=100,0"},
        {kPTZCommandMove, 0, 1, 2, "cpantiltmove=0,10"},
        {kPTZCommandMove, 0, 1, 3, "cpantiltmove=0,-10"},
        {kPTZCommandMove, 0, 8, 4, "cpantiltmove=-52,52"},
        {kPTZCommandMove, 0, 8, 5, "cpantiltmove=52,52"},
        {kPTZCommandMove, 0, 8, 6, "cpantiltmove=-52,-52"},
        {kPTZCommandMove, 0, 8, 7, "cpantiltmove=52,-52"},
        {kPTZCommandMove, 0, 1, 8, "czoommove=1"},
        {kPTZCommandMove, 0, 16, 9, "czoommove=-100"},
        {kPTZCommandMove, 0, 8, 10, ""},  // no such direction
        {kPTZCommandFocus, kPTZFocusFar, 8, 0, "cfocusmove=47"},
        {kPTZCommandFocus, kPTZFocusNear, 16, 0, "cfocusmove=-100"},
        {kPTZCommandStop, kPTZStopPanTilt, 0, 0, "cpantiltmove=0,0"},
        {kPTZCommandStop, kPTZStopZoom, 0, 0, "czoommove=0"},
        {kPTZCommandStop, kPTZStopFocus, 0, 0, "cfocusmove=0"},
        {kPTZCommandStop, kPTZStopIris, 0, 0, ""},  // this family has no iris request
        {kPTZCommandIris, kPTZIrisOpen, 8, 0, ""},
    };
    // CommandText is static, so the mapping is checked without a device or a queue.
    for (const Row& row : rows) {
        EXPECT_EQ(CToviPTZComm::CommandText(row.command, row.subCommand, row.speed, row.direction), row.text)
            << row.command << "/" << row.subCommand << " direction " << row.direction;
    }
}

// The member order matters: camera is built before control, which takes the camera's driver, and
// comm is destroyed first, before the control and camera.
struct ControlFixture : ::testing::Test {
    ControlFixture() : control(&camera.driver, 0) {
        // A control without preset storage does not work; the command path
        // is exercised on its own here.
        comm = control.CreateCommandObject();
    }
    DomeCamera camera;
    CToviPTZControl control;
    std::unique_ptr<CBasePTZComm> comm;
};

// Six calls produce nine requests. The single StopMoving sends "cpantiltmove=0,0" four times,
// while the zoom and focus stops go out once each. StartMove(8, 16) is a zoom at full speed, and
// StartFocus(false, 2) is a positive focus of 7, the zoom/focus value for speed 2.
TEST_F(ControlFixture, RequestsReachTheDeviceInQueueOrderAndAPanTiltStopGoesOutFourTimes) {
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(comm->StartMove(0, 1, &control), ipcapture::kPTZQueued);
    EXPECT_EQ(comm->StopMoving(), ipcapture::kPTZQueued);
    EXPECT_EQ(comm->StartMove(8, 16, &control), ipcapture::kPTZQueued);
    EXPECT_EQ(comm->StopZooming(), ipcapture::kPTZQueued);
    EXPECT_EQ(comm->StartFocus(false, 2, &control), ipcapture::kPTZQueued);
    EXPECT_EQ(comm->StopFocusing(), ipcapture::kPTZQueued);
    const std::vector<std::string> expected = {"cpantiltmove=-10,0", "cpantiltmove=0,0", "cpantiltmove=0,0",
                                               "cpantiltmove=0,0",   "cpantiltmove=0,0", "czoommove=100",
                                               "czoommove=0",        "cfocusmove=7",     "cfocusmove=0"};
    // Requests reach the device asynchronously, so the test waits for all nine before comparing.
    ASSERT_TRUE(camera.WaitForCommands(expected.size()));
    EXPECT_EQ(camera.Commands(), expected);
    // Channel 0 of the control is sent as ptzid 1.
    for (const camsim::PtzRecord& record : camera.device.PtzCommands()) {
        EXPECT_EQ(record.ptzId, 1u) << "ptzid is the channel counted from 1";
    }
    // Every request is reported to the host with its outcome.
    EXPECT_EQ(camera.driver.CountContaining(
                  "norvane::CToviPTZComm::HandleWorkItem: GET /nvc-cgi/ptz/ptz2.fcgi?ptzid=1&cpantiltmove=0,0 -> 200"),
              4u);
}

// Unsupported operations are refused at once and never queued, so QueuedCount stays 0 and the
// channel remains available.
TEST_F(ControlFixture, FamilyRefusesWhatItCannotDoBeforeQueueing) {
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(comm->StartIris(true, 8, &control), ipcapture::kPTZNotSupported);
    EXPECT_EQ(comm->StartIris(false, 8, &control), ipcapture::kPTZNotSupported);
    EXPECT_EQ(comm->AreaZoom(1, 2, 3, 4, &control), ipcapture::kPTZNotSupported);
    EXPECT_EQ(comm->Center(1, 2, 3, &control), ipcapture::kPTZNotSupported);
    EXPECT_EQ(comm->Unzoom(&control), ipcapture::kPTZNotSupported);
    EXPECT_EQ(comm->QueuedCount(), 0u);
    EXPECT_TRUE(comm->IsAvailable());

    // With an empty capability set the object reports itself unavailable. Direction 0 is refused
    // without the pan/tilt flags and direction 8 without the zoom flag. A null control is passed
    // because nothing gets queued.
    CPtzCapabilities none;
    CToviPTZComm fixed(&camera.driver, 0, none);
    EXPECT_FALSE(fixed.IsAvailable());
    EXPECT_EQ(fixed.StartMove(0, 8, nullptr), ipcapture::kPTZNotSupported);
    EXPECT_EQ(fixed.StartMove(8, 8, nullptr), ipcapture::kPTZNotSupported) << "zoom needs the zoom flag";
    EXPECT_EQ(fixed.StartFocus(true, 8, nullptr), ipcapture::kPTZNotSupported);
}

// A move switches the control's focus mode to SemiAutomatic and a focus move switches it to
// Manual. Every request the device saw is a ptz2.fcgi one, so the mode change issues no extra
// request.
TEST_F(ControlFixture, MovesSwitchToSemiAutomaticFocusAndFocusingToManual) {
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(control.GetFocusMode(), FocusMode::Automatic);
    comm->StartMove(1, 4, &control);
    // Reading the mode only after the request arrived keeps the check independent of whether the
    // switch happens on enqueue or on send.
    ASSERT_TRUE(camera.WaitForCommands(1));
    EXPECT_EQ(control.GetFocusMode(), FocusMode::SemiAutomatic);
    comm->StartFocus(true, 4, &control);
    ASSERT_TRUE(camera.WaitForCommands(2));
    EXPECT_EQ(control.GetFocusMode(), FocusMode::Manual);
    for (const auto& request : camera.device.Requests().All()) {
        // rfind from position 0 only tests for the prefix.
        EXPECT_EQ(request.target.rfind("/nvc-cgi/ptz/ptz2.fcgi?", 0), 0u) << "a mode switch sends nothing";
    }
}

// A 60 ms delay on every PTZ request keeps the sender busy, so the queue fills up behind it.
TEST_F(ControlFixture, AFullQueueGivesUpOldMovesButNeverAStop) {
    camsim::FaultRule slow;
    slow.kind = camsim::FaultKind::Delay;
    slow.pathPrefix = "/nvc-cgi/ptz/";
    slow.delay = 60ms;
    camera.device.GetFaults().Add(slow);
    ASSERT_TRUE(comm->Open());
    ASSERT_EQ(comm->StartMove(0, 1, &control), ipcapture::kPTZQueued);
    // An empty queue means the first move has left the queue, so it does not count against the
    // limit.
    ASSERT_TRUE(fennocap::test::WaitFor([&] { return comm->QueuedCount() == 0; }, 5s)) << "first move in flight";
    // A joystick storm: a stop, then far more moves than the queue holds.
    ASSERT_EQ(comm->StopMoving(), ipcapture::kPTZQueued);
    // Thirty-two moves follow the stop, and every call still returns kPTZQueued, so the caller is
    // not told when old moves are dropped.
    for (uint32_t speed = 1; speed <= 16; ++speed) {
        ASSERT_EQ(comm->StartMove(1, speed, &control), ipcapture::kPTZQueued);
        ASSERT_EQ(comm->StartMove(2, speed, &control), ipcapture::kPTZQueued);
    }
    // The queue stays at its limit: the stop keeps its slot and only moves are dropped, oldest
    // first.
    EXPECT_EQ(comm->QueuedCount(), kPTZQueueLimit);
    // In flight, the stop (four sends), then the newest 15 moves in order.
    const size_t expectedCount = 1 + 4 + (kPTZQueueLimit - 1);
    ASSERT_TRUE(camera.WaitForCommands(expectedCount, 15s));
    const std::vector<std::string> seen = camera.Commands();
    ASSERT_EQ(seen.size(), expectedCount);
    EXPECT_EQ(seen[0], "cpantiltmove=-10,0");
    for (size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(seen[i], "cpantiltmove=0,0");
    }
    std::vector<std::string> newest;
    for (uint32_t speed = 1; speed <= 16; ++speed) {
        newest.push_back(CToviPTZComm::CommandText(kPTZCommandMove, 0, speed, 1));
        newest.push_back(CToviPTZComm::CommandText(kPTZCommandMove, 0, speed, 2));
    }
    // The list holds all 32 moves in enqueue order; keeping only the last kPTZQueueLimit - 1
    // leaves the moves expected to survive.
    newest.erase(newest.begin(), newest.end() - static_cast<std::ptrdiff_t>(kPTZQueueLimit - 1));
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 5, seen.end()), newest);
}

// The first PTZ request is answered with HTTP 500 once. The refused move is absent from the
// device's command record, yet the stop still goes out.
TEST_F(ControlFixture, AStopFollowsAMoveTheDeviceRefused) {
    camsim::FaultRule refuse;
    refuse.pathPrefix = "/nvc-cgi/ptz/";
    refuse.status = 500;
    refuse.remaining = 1;
    camera.device.GetFaults().Add(refuse);
    // A fully initialized control needs preset storage, here a scratch file; Initialize accepts
    // any result except Failed.
    ptz_test::ScratchDirectory directory;
    TSmartPtr<CXMLPrepositionReader> storage(new CXMLPrepositionReader("IPCamera"));
    ASSERT_NE(storage->Initialize(directory.File("presets.xml")), CXMLPrepositionReader::InitResult::Failed);
    CToviPTZControl working(&camera.driver, 0);
    ASSERT_TRUE(working.Initialize(storage));
    EXPECT_EQ(working.StartMove(3, 16), ipcapture::kPTZQueued);
    // Waiting for the first request makes sure the move was sent and refused before StopAll is
    // called.
    ASSERT_TRUE(fennocap::test::WaitFor([&] { return camera.device.Requests().All().size() >= 1; }, 5s));
    EXPECT_EQ(working.StopAll(), ipcapture::kPTZQueued);
    ASSERT_TRUE(camera.WaitForCommands(4));
    EXPECT_EQ(camera.Commands(), std::vector<std::string>(4, "cpantiltmove=0,0"))
        << "the move was refused; its stop still went out";
    // With nothing under way, StopAll still returns kPTZQueued.
    EXPECT_EQ(working.StopAll(), ipcapture::kPTZQueued) << "nothing is under way any more";
    // Close drains the queue, so the count afterwards shows that the second StopAll queued
    // nothing.
    working.Close();
    EXPECT_EQ(camera.Commands().size(), 4u) << "a second stop all sends nothing";
}

// Only a zoom and a focus are started, and StopAll sends exactly their two stops and no pan/tilt
// stop.
TEST_F(ControlFixture, StopAllStopsExactlyTheMotionsUnderWay) {
    ptz_test::ScratchDirectory directory;
    TSmartPtr<CXMLPrepositionReader> storage(new CXMLPrepositionReader("IPCamera"));
    ASSERT_NE(storage->Initialize(directory.File("presets.xml")), CXMLPrepositionReader::InitResult::Failed);
    CToviPTZControl working(&camera.driver, 0);
    ASSERT_TRUE(working.Initialize(storage));
    EXPECT_EQ(working.StartMove(ipcapture::kPTZZoomIn, 16), ipcapture::kPTZQueued);
    EXPECT_EQ(working.FocusFar(1), ipcapture::kPTZQueued);
    EXPECT_EQ(working.StopAll(), ipcapture::kPTZQueued);
    ASSERT_TRUE(camera.WaitForCommands(4));
    // A zoom started as a move direction is stopped as a zoom: a pan/tilt
    // stop would leave the lens running.
    EXPECT_EQ(camera.Commands(),
              (std::vector<std::string>{"czoommove=100", "cfocusmove=1", "czoommove=0", "cfocusmove=0"}));
    // Direction 10 has no request text, so it is refused as an invalid argument, not as
    // unsupported.
    EXPECT_EQ(working.StartMove(10, 8), ipcapture::kPTZInvalidArgument);
    EXPECT_EQ(working.IrisOpen(8), ipcapture::kPTZNotSupported);
    EXPECT_EQ(working.Unzoom(), ipcapture::kPTZNotSupported);
    EXPECT_EQ(working.AreaZoom(0, 0, 10, 10), ipcapture::kPTZNotSupported);
    EXPECT_EQ(working.Center(1, 1, 1), ipcapture::kPTZNotSupported);
    ipcapture::PTZCapabilities capabilities;
    // GetCapabilities reports success as kPTZQueued. The first sum expects the four motion flags
    // set and the second expects the other four clear.
    EXPECT_EQ(working.GetCapabilities(&capabilities), ipcapture::kPTZQueued);
    EXPECT_EQ(capabilities.pan + capabilities.tilt + capabilities.zoom + capabilities.focus, 4);
    EXPECT_EQ(capabilities.iris + capabilities.areaZoom + capabilities.center + capabilities.unzoom, 0);
    EXPECT_EQ(capabilities.presetLimit, 128u);
    // A null output pointer is refused.
    EXPECT_EQ(working.GetCapabilities(nullptr), ipcapture::kPTZInvalidArgument);
    EXPECT_TRUE(working.SupportsOption(1));
    EXPECT_FALSE(working.SupportsOption(2));
}

// A 150 ms delay leaves the move and the stop pending when Close is called. Commands is read right
// after Close without waiting, so Close has to let the queued stop out, four times, before it
// returns.
TEST_F(ControlFixture, ClosingLetsAQueuedStopReachTheDevice) {
    camsim::FaultRule slow;
    slow.kind = camsim::FaultKind::Delay;
    slow.pathPrefix = "/nvc-cgi/ptz/";
    slow.delay = 150ms;
    camera.device.GetFaults().Add(slow);
    ASSERT_TRUE(comm->Open());
    comm->StartMove(0, 8, &control);
    comm->StopMoving();
    comm->Close();
    EXPECT_EQ(camera.Commands(), (std::vector<std::string>{"cpantiltmove=-52,0", "cpantiltmove=0,0", "cpantiltmove=0,0",
                                                           "cpantiltmove=0,0", "cpantiltmove=0,0"}));
}

// Every PTZ request stalls and the device time-out is raised to 30000 ms. Even with 40 moves and a
// stop queued, Close must return in under 8 s and leave the object not running.
TEST_F(ControlFixture, ClosingAgainstAStalledDeviceIsBounded) {
    camsim::FaultRule stall;
    stall.kind = camsim::FaultKind::Stall;
    stall.pathPrefix = "/nvc-cgi/ptz/";
    camera.device.GetFaults().Add(stall);
    DEVICE_INFO record = camera.driver.GetDeviceInfo();
    record.timeout = 30000;
    camera.driver.SetDeviceInfo(record);
    // This command object is created after the time-out change; the fixture's comm was made before
    // it.
    auto stalled = control.CreateCommandObject();
    ASSERT_TRUE(stalled->Open());
    for (int i = 0; i < 40; ++i) {
        // i % 8 cycles through the pan/tilt directions 0 to 7.
        stalled->StartMove(static_cast<uint32_t>(i % 8), 8, &control);
    }
    stalled->StopMoving();
    const auto begin = std::chrono::steady_clock::now();
    stalled->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s) << "a 30 s device time-out does not hold the host";
    EXPECT_FALSE(stalled->IsRunning());
}

// Port 9 on the loopback with a 500 ms time-out makes every request fail. Each failure is logged
// with outcome 0, and each queued call still returns kPTZQueued.
TEST(PTZOfflineDevice, CommandsFailQuietlyAndTheChannelStillCloses) {
    fennocap::test::FakeDriver driver;
    DEVICE_INFO record;
    record.address = "127.0.0.1";
    record.port = 9;  // nothing listens
    record.timeout = 500;
    driver.SetDeviceInfo(record);
    // No control exists here, so ToviCapabilities supplies the flags directly.
    CToviPTZComm comm(&driver, 0, ToviCapabilities());
    ASSERT_TRUE(comm.Open());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(comm.StartMove(0, 8, nullptr), ipcapture::kPTZQueued);
    }
    EXPECT_EQ(comm.StopMoving(), ipcapture::kPTZQueued);
    // The stop is queued last, so its four logged attempts mean the five moves before it have been
    // handled too.
    ASSERT_TRUE(fennocap::test::WaitFor([&] { return driver.CountContaining("cpantiltmove=0,0 -> 0") == 4; }, 10s));
    EXPECT_EQ(driver.CountContaining("cpantiltmove=-52,0 -> 0"), 5u) << "each command tried once, none twice";
    // Close still returns and stops the object even though every request failed.
    comm.Close();
    EXPECT_FALSE(comm.IsRunning());
}

}  // namespace
}  // namespace norvane
