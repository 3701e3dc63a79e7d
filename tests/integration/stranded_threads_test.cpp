// A host that stalls inside one of its callbacks while it destroys the
// driver, once for each kind of driver thread beside video: digital input
// polling, PTZ commands, audio input and talk-back. The driver gives up on the
// stalled thread at its stop limit and is freed; the thread then runs on once
// the host lets go of it. From then on it must touch neither the freed driver
// nor the freed subsystem object it ran on (AddressSanitizer reports any
// use), and reach the host no more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "camsim/device.h"
#include "driver/korvex_driver.h"
#include "fennocap/codec_tags.h"
#include "host/device_parameters.h"
#include "host/host_audio_formats.h"
#include "host/host_frames.h"
#include "host/host_log_sink.h"
#include "host/host_sinks.h"
#include "support/thread_count.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using fennocap::test::ThreadCount;
using fennocap::test::WaitFor;

// The host's callback that stalls, once, until the test lets it go.
struct Stall {
    std::atomic<bool> taken{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    std::atomic<std::uint64_t> callsAfterRelease{0};

    void Hold() {
        if (release.load()) {
            ++callsAfterRelease;
        }
        if (taken.exchange(true)) {
            return;
        }
        inside.store(true);
        // Bounded so that a broken run still ends.
        WaitFor([this] { return release.load(); }, 120s, 5ms);
        left.store(true);
    }
};

// Stalls on the first line that holds `fragment`, after keeping it.
class StallingLogSink : public fennocap::host::RecordingLogSink {
public:
    StallingLogSink(Stall& stall, const char* fragment) : stall_(stall), fragment_(fragment) {}
    void OnLogMessage(CDebugInfoIf* record) override {
        RecordingLogSink::OnLogMessage(record);
        if (fragment_ != nullptr && record != nullptr && record->GetText() != nullptr &&
            std::string(record->GetText()).find(fragment_) != std::string::npos) {
            stall_.Hold();
        }
    }

private:
    Stall& stall_;
    const char* fragment_;
};

class StallingIOSink : public ipcapture::IIOSink {
public:
    explicit StallingIOSink(Stall& stall) : stall_(stall) {}
    void OnInputChanged(uint32_t, uint32_t) override { stall_.Hold(); }
    void OnStatesReset() override {}

private:
    Stall& stall_;
};

struct Host {
    Stall stall;
    std::unique_ptr<StallingLogSink> log;
    fennocap::host::RecordingFrameFactory factory;
    fennocap::host::RecordingAudioCaptureSink audioSink;
    fennocap::host::RecordingAudioSendSink sendSink;
    fennocap::host::HostAudioFormatList formats{
        {fennocap::host::HostAudioFormatEntry(ipcapture::kCodecG711ALaw, 8000, 64000, 0)}};
    StallingIOSink ioSink{stall};
};

struct StrandedCase {
    const char* kind;
    const char* profile;
    // The log line the host's sink stalls on; none: the I/O sink stalls.
    const char* stallOn;
    // Starts the thread in the opened driver.
    std::function<bool(CKorvexDriver&, Host&)> start;
};

class StrandedThread : public ::testing::TestWithParam<StrandedCase> {};

TEST_P(StrandedThread, OutlivesTheDriverWithoutTouchingItOrTheHost) {
    const StrandedCase& c = GetParam();
    camsim::DeviceOptions options;
    options.auth = camsim::AuthMode::Digest;
    options.user = "admin";
    options.password = "camsim-pass";
    camsim::Device device(camsim::Profile::LoadNamed(c.profile), options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const std::size_t threadsBefore = ThreadCount();
    const std::filesystem::path presets =
        std::filesystem::temp_directory_path() / (std::string("fennocap-stranded-presets-") + c.kind + ".xml");
    std::filesystem::remove(presets);

    fennocap::host::DeviceDescription description;
    description.port = device.HttpPort();
    description.user = "admin";
    description.password = "camsim-pass";
    description.model = "NV-4100";
    description.hostValue5 = 1;
    description.hostValue6 = 1;
    description.driverParameters = {
        {1, "0"}, {2, "(none)"}, {3, presets.string()}, {101, "Count=1; IsStereo=0"}, {102, "Count=1; IsStereo=0"}};
    fennocap::host::HostDeviceParameters parameters(description);
    Host host;
    host.log = std::make_unique<StallingLogSink>(host.stall, c.stallOn);

    auto driver = std::make_unique<CKorvexDriver>();
    ASSERT_TRUE(driver->Open(host.log.get(), &host.factory, &parameters));
    if (!c.start(*driver, host)) {
        for (const auto& line : host.log->Lines())
            ADD_FAILURE() << "driver: " << line.text;
        FAIL() << "the thread did not start";
    }
    ASSERT_TRUE(WaitFor([&] { return host.stall.inside.load(); }, 30s)) << "the thread never reached the host";

    const auto closing = std::chrono::steady_clock::now();
    driver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 90s) << "destroying the driver is bounded";
    const std::uint64_t linesAfterClose = host.log->LinesReceived();
    const std::uint64_t framesAfterClose = host.audioSink.FramesAccepted();
    const std::size_t sendStatusesAfterClose = host.sendSink.Statuses().size();

    host.stall.release.store(true);
    // The host's objects live on this stack: the thread must be out of them
    // before the test ends, whatever other threads do to the count below.
    ASSERT_TRUE(WaitFor([&] { return host.stall.left.load(); }, 30s));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }, 60s))
        << ThreadCount() << " threads, " << threadsBefore << " before the driver opened";
    EXPECT_EQ(host.log->LinesReceived(), linesAfterClose)
        << "a line reached the host after the driver was destroyed: " << host.log->Lines().back().text;
    EXPECT_EQ(host.stall.callsAfterRelease.load(), 0u) << "a host callback after the driver was destroyed";
    EXPECT_EQ(host.audioSink.FramesAccepted(), framesAfterClose);
    EXPECT_EQ(host.sendSink.Statuses().size(), sendStatusesAfterClose);
    std::filesystem::remove(presets);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, StrandedThread,
    ::testing::Values(StrandedCase{"digital_input", "single-h264", nullptr,
                                   [](CKorvexDriver& driver, Host& host) {
                                       ipcapture::ICaptureIOApi* io = driver.GetIOApi();
                                       return io != nullptr && io->SetIOCallback(&host.ioSink) && io->StartIO();
                                   }},
                      StrandedCase{"ptz", "ptz-dome", "CToviPTZComm::HandleWorkItem: GET",
                                   [](CKorvexDriver& driver, Host&) {
                                       ipcapture::IIPPTZDriverEx* ptz = driver.GetPTZApiEx();
                                       ipcapture::IIPPTZApi* control =
                                           ptz != nullptr ? ptz->GetChannelControl(0) : nullptr;
                                       return control != nullptr && control->StartMove(1, 8) >= 0;
                                   }},
                      StrandedCase{"audio_input", "single-h264", "Audio signal from",
                                   [](CKorvexDriver& driver, Host& host) {
                                       ipcapture::IIPAudioCapture2* audio = driver.GetAudioCapture();
                                       return audio != nullptr && audio->OpenChannel(0, 0, &host.audioSink, 0);
                                   }},
                      StrandedCase{"talk_back", "single-h264", "is connected to",
                                   [](CKorvexDriver& driver, Host& host) {
                                       ipcapture::IIPAudioSender* sender = driver.GetAudioSender();
                                       return sender != nullptr &&
                                              sender->OpenChannel(0, 0, &host.sendSink, &host.formats);
                                   }}),
    [](const ::testing::TestParamInfo<StrandedCase>& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace norvane
