// Digital I/O against the device emulator: input changes reach the host's
// sink once, outputs switch once per change, and a device that stops
// answering is reported and picked up again.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "../../support/fake_driver.h"
#include "../../support/wait_for.h"
#include "camsim/device.h"
#include "host/host_sinks.h"
#include "io/digital_io.h"

namespace {

using fennocap::host::IOEvent;
using fennocap::host::RecordingIOSink;
using fennocap::test::FakeDriver;
using fennocap::test::WaitFor;
using namespace std::chrono_literals;

// Runs CToviDigitalIO against an emulated four-channel video server, polling every kPollMs.
// FakeDriver supplies the device details and collects log text, and RecordingIOSink collects input
// changes and state resets. Polls and output switches both go to param.fcgi, and the fixture tells
// them apart by whether the query names DIDO.DI. Each test sets a callback, calls StartIO, waits
// with WaitFor on events, device state or log counts, then calls StopIO. Injected emulator faults
// (status 500, stall, or a stopped device) cover refused switches, lost connections and a bounded
// stop.
constexpr uint32_t kPollMs = 100;

class DigitalIOTest : public ::testing::Test {
protected:
    // The emulator must be running before its HTTP port can go into the device info.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(device_.Start(&error)) << error;
        norvane::DEVICE_INFO info;
        info.address = "127.0.0.1";
        info.port = device_.HttpPort();
        info.userName = device_.User();
        info.password = device_.Password();
        info.timeout = 1500;
        driver_.SetDeviceInfo(info);
        driver_.SetHostValues(4, 4);  // the emulated video server's four inputs and outputs
        io_ = std::make_unique<norvane::CToviDigitalIO>(&driver_);
        io_->SetPollInterval(kPollMs);
    }

    std::vector<IOEvent> InputEvents(uint32_t input) const {
        std::vector<IOEvent> found;
        for (const IOEvent& event : sink_.Events()) {
            if (event.kind == IOEvent::Kind::InputChanged && event.input == input) {
                found.push_back(event);
            }
        }
        return found;
    }
    size_t Resets() const {
        size_t count = 0;
        for (const IOEvent& event : sink_.Events()) {
            count += event.kind == IOEvent::Kind::StatesReset ? 1 : 0;
        }
        return count;
    }
    // Every param.fcgi request that is not a poll counts as an output switch, so any extra or
    // repeated switch shows up in this count.
    size_t OutputRequests() { return device_.Requests().WithPath("/nvc-cgi/admin/param.fcgi").size() - Polls(); }
    // Polls are the param.fcgi requests whose query contains DIDO.DI.
    size_t Polls() {
        size_t count = 0;
        for (const auto& record : device_.Requests().WithPath("/nvc-cgi/admin/param.fcgi")) {
            count += record.query.find("DIDO.DI") != std::string::npos ? 1 : 0;
        }
        return count;
    }

    camsim::Device device_{camsim::Profile::LoadNamed("video-server-4ch")};
    FakeDriver driver_;
    RecordingIOSink sink_;
    std::unique_ptr<norvane::CToviDigitalIO> io_;
};

TEST_F(DigitalIOTest, ReportsEachInputChangeOnce) {
    // Input 0 is closed before polling starts, so its first report differs from the other inputs.
    ASSERT_TRUE(device_.SetDigitalInput(0, true));
    ASSERT_TRUE(io_->SetIOCallback(&sink_));
    // Clearing the callback with nullptr is refused and leaves sink_ in place, as the events below
    // still arrive.
    EXPECT_FALSE(io_->SetIOCallback(nullptr));
    EXPECT_EQ(io_->GetInputCount(), 4u);
    EXPECT_EQ(io_->GetOutputCount(), 4u);
    ASSERT_TRUE(io_->StartIO());

    // First poll: every input is reported from unknown.
    ASSERT_TRUE(WaitFor([&] { return sink_.Events().size() >= 4; }, 5s));
    EXPECT_EQ(InputEvents(0).at(0).state, norvane::ipcapture::kIOStateClosed);
    EXPECT_EQ(InputEvents(1).at(0).state, norvane::ipcapture::kIOStateOpen);

    // Identical polls report nothing.
    const size_t polls = Polls();
    // Three more polls with no input change must add nothing to the first four events.
    ASSERT_TRUE(WaitFor([&] { return Polls() >= polls + 3; }, 5s));
    EXPECT_EQ(sink_.Events().size(), 4u);

    ASSERT_TRUE(device_.SetDigitalInput(0, false));
    ASSERT_TRUE(device_.SetDigitalInput(3, true));
    // Inputs 0 and 3 change between polls, so each must get exactly one more event and input 1
    // none.
    ASSERT_TRUE(WaitFor([&] { return InputEvents(0).size() == 2 && InputEvents(3).size() == 2; }, 5s));
    const size_t after = Polls();
    ASSERT_TRUE(WaitFor([&] { return Polls() >= after + 3; }, 5s));
    ASSERT_EQ(InputEvents(0).size(), 2u);
    EXPECT_EQ(InputEvents(0)[1].state, norvane::ipcapture::kIOStateOpen);
    ASSERT_EQ(InputEvents(3).size(), 2u);
    EXPECT_EQ(InputEvents(3)[1].state, norvane::ipcapture::kIOStateClosed);
    EXPECT_EQ(InputEvents(1).size(), 1u);
    EXPECT_EQ(Resets(), 0u);
    // The emulated server lists nested groups only through a wildcard.
    EXPECT_NE(device_.Requests().All().back().query.find("group=DIDO.DI.Ch*"), std::string::npos);
    io_->StopIO();
}

TEST_F(DigitalIOTest, SwitchesAnOutputOncePerChange) {
    ASSERT_TRUE(io_->SetIOCallback(&sink_));
    ASSERT_TRUE(io_->StartIO());
    const size_t before = OutputRequests();
    // Two identical requests for output 0 make one switch; together with output 2 that gives
    // before + 2.
    EXPECT_TRUE(io_->SetOutputState(0, norvane::ipcapture::kIOStateClosed));
    EXPECT_TRUE(io_->SetOutputState(0, norvane::ipcapture::kIOStateClosed));
    // State 0 is taken into the queue but switches nothing.
    EXPECT_TRUE(io_->SetOutputState(1, norvane::ipcapture::kIOStateUnknown));
    // Past the device's outputs: nothing to switch.
    EXPECT_TRUE(io_->SetOutputState(9, norvane::ipcapture::kIOStateClosed));
    EXPECT_TRUE(io_->SetOutputState(2, norvane::ipcapture::kIOStateClosed));
    // Requests are handled in order here: once output 2 is on, output 0 is checked without
    // waiting.
    ASSERT_TRUE(WaitFor([&] { return device_.DigitalOutput(2) == true; }, 5s));
    EXPECT_EQ(device_.DigitalOutput(0), true);
    EXPECT_EQ(OutputRequests(), before + 2);

    EXPECT_TRUE(io_->SetOutputState(0, norvane::ipcapture::kIOStateOpen));
    ASSERT_TRUE(WaitFor([&] { return device_.DigitalOutput(0) == false; }, 5s));
    // Switching output 0 back adds one request, giving before + 3.
    EXPECT_EQ(OutputRequests(), before + 3);
    EXPECT_EQ(Resets(), 0u);

    io_->StopIO();
    // A stopped queue refuses work.
    EXPECT_FALSE(io_->SetOutputState(0, norvane::ipcapture::kIOStateClosed));
}

TEST_F(DigitalIOTest, RefusedOutputSwitchIsReportedOnce) {
    ASSERT_TRUE(io_->SetIOCallback(&sink_));
    ASSERT_TRUE(io_->StartIO());
    // An answer is not a success: a device that fails the request has not switched.
    camsim::FaultRule refuse;
    refuse.kind = camsim::FaultKind::Status;
    refuse.pathPrefix = "/nvc-cgi/admin/param.fcgi";
    refuse.status = 500;
    // The fault matches every param.fcgi request, polls included, so input polling fails as well
    // while it is set.
    device_.GetFaults().Add(refuse);
    EXPECT_TRUE(io_->SetOutputState(0, norvane::ipcapture::kIOStateClosed));
    EXPECT_TRUE(io_->SetOutputState(1, norvane::ipcapture::kIOStateClosed));
    ASSERT_TRUE(
        WaitFor([&] { return driver_.CountContaining("Unable to change output state") >= 1 && Resets() >= 2; }, 5s));
    // Output 1 was refused too but is not logged; only the first refusal in a run of failures is.
    EXPECT_EQ(driver_.CountContaining(
                  "norvane::CIOBase::SetOutputStateWrapper: Unable to change output state for device 127.0.0.1:" +
                  std::to_string(device_.HttpPort()) + " (output index 0)"),
              1u);
    EXPECT_EQ(driver_.CountContaining("Unable to change output state"), 1u);

    // Once a switch succeeds again, the next failure is logged again.
    device_.GetFaults().Clear();
    EXPECT_TRUE(io_->SetOutputState(2, norvane::ipcapture::kIOStateClosed));
    ASSERT_TRUE(WaitFor([&] { return device_.DigitalOutput(2) == true; }, 5s));
    device_.GetFaults().Add(refuse);
    EXPECT_TRUE(io_->SetOutputState(3, norvane::ipcapture::kIOStateClosed));
    // Two messages in total: the success on output 2 let the next refusal be logged.
    ASSERT_TRUE(WaitFor([&] { return driver_.CountContaining("Unable to change output state") == 2; }, 5s));
    device_.GetFaults().Clear();
    io_->StopIO();
}

TEST_F(DigitalIOTest, LostDeviceIsReportedAndPickedUpAgain) {
    ASSERT_TRUE(io_->SetIOCallback(&sink_));
    ASSERT_TRUE(io_->StartIO());
    // Input 0's first report marks the first good poll.
    ASSERT_TRUE(WaitFor([&] { return InputEvents(0).size() == 1; }, 5s));
    // The connection starts as established: a good first poll says nothing.
    EXPECT_EQ(driver_.CountContaining("is established"), 0u);

    device_.Stop();
    // Stopping the emulator makes polls fail; the loss must be logged once and the sink must get a
    // reset.
    ASSERT_TRUE(WaitFor([&] { return driver_.CountContaining("was lost") == 1 && Resets() >= 1; }, 10s));
    const std::string device = "127.0.0.1:" + std::to_string(device_.HttpPort());
    EXPECT_EQ(driver_.CountContaining("norvane::CIOBase::SetConnectionState: Digital input connection (Fennocap / " +
                                      device + ") was lost"),
              1u);
    // An output asked for while the device is away is taken, tried, and its
    // failure reported.
    EXPECT_TRUE(io_->SetOutputState(0, norvane::ipcapture::kIOStateClosed));
    ASSERT_TRUE(WaitFor([&] { return driver_.CountContaining("Unable to change output state") == 1; }, 10s));

    std::string error;
    ASSERT_TRUE(device_.Start(&error)) << error;
    // After the restart every input is reported again, so inputs 0 and 3 each get a second event.
    ASSERT_TRUE(WaitFor([&] { return InputEvents(0).size() == 2; }, 10s));
    EXPECT_EQ(InputEvents(0)[1].state, norvane::ipcapture::kIOStateOpen);
    EXPECT_EQ(InputEvents(3).size(), 2u);
    EXPECT_EQ(driver_.CountContaining("norvane::CIOBase::SetConnectionState: Digital input connection (Fennocap / " +
                                      device + ") is established"),
              1u);
    // Recovery logs "is established" once and no second loss.
    EXPECT_EQ(driver_.CountContaining("was lost"), 1u);
    // The output is switched when asked again: the states were reset.
    EXPECT_TRUE(io_->SetOutputState(0, norvane::ipcapture::kIOStateClosed));
    ASSERT_TRUE(WaitFor([&] { return device_.DigitalOutput(0) == true; }, 5s));
    io_->StopIO();
}

// Throws from both callbacks; only input changes are counted, so calls shows how many reports
// reached the sink despite the throws.
class ThrowingSink : public norvane::ipcapture::IIOSink {
public:
    void OnInputChanged(uint32_t, uint32_t) override {
        ++calls;
        throw std::runtime_error("host refuses");
    }
    void OnStatesReset() override { throw std::runtime_error("host refuses"); }
    std::atomic<int> calls{0};
};

TEST_F(DigitalIOTest, ThrowingSinkDoesNotStopPolling) {
    ThrowingSink sink;
    ASSERT_TRUE(io_->SetIOCallback(&sink));
    ASSERT_TRUE(io_->StartIO());
    // The four calls are the first poll's four inputs; the fifth comes from input 2 changing,
    // which shows polling went on after the throws.
    ASSERT_TRUE(WaitFor([&] { return sink.calls.load() == 4; }, 5s));
    ASSERT_TRUE(device_.SetDigitalInput(2, true));
    ASSERT_TRUE(WaitFor([&] { return sink.calls.load() == 5; }, 5s));
    // At least as many exception lines as calls made so far.
    EXPECT_GE(driver_.CountContaining("norvane::CIOBase::ReportInput(): Unexpected exception"), 5u);
    io_->StopIO();
}

// The stall fault makes every param.fcgi request hang, so the poll and the output switch both
// block.
TEST_F(DigitalIOTest, StopIsBoundedWhileTheDeviceHangs) {
    camsim::FaultRule stall;
    stall.kind = camsim::FaultKind::Stall;
    stall.pathPrefix = "/nvc-cgi/admin/param.fcgi";
    device_.GetFaults().Add(stall);
    ASSERT_TRUE(io_->StartIO());
    EXPECT_TRUE(io_->SetOutputState(0, norvane::ipcapture::kIOStateClosed));
    std::this_thread::sleep_for(300ms);  // both threads inside a request
    const auto started = std::chrono::steady_clock::now();
    io_->StopIO();
    // StopIO must return within 1500 ms even with both requests hung.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    // Stopping while requests hang must not log any "failed!" line.
    EXPECT_EQ(driver_.CountContaining("failed!"), 0u);
    device_.GetFaults().Clear();
}

}  // namespace
