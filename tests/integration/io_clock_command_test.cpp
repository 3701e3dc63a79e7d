// fennocap-host io and clock against the device emulator: input changes are
// printed once each, an output is switched once, and a device hours off in
// another zone ends in the host's zone and in step with the host clock.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "camsim/device.h"

namespace {

using namespace std::chrono_literals;

// Runs the command through the shell with stderr folded into stdout and returns the text with the
// exit status. The pair holds -1 when popen fails or the process did not end by a normal exit, for
// example when a signal killed it.
std::pair<std::string, int> RunCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::string output;
    std::array<char, 512> buffer{};
    // Reading stops once the text reaches 262144 bytes, so a runaway program cannot grow it
    // without end. The last 512-byte read can still go up to 511 bytes past that size.
    while (output.size() < 262144 && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    // pclose waits for the child to finish, even when the loop stopped early at the size cap.
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Each search starts one character after the previous match, so overlapping matches all count:
// "aa" occurs 3 times in "aaaa".
size_t Count(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// Builds the host program's command line against the emulator on loopback. It uses the emulator's
// HTTP port and fixed admin/admin credentials.
std::string Program(const camsim::Device& device, const char* command) {
    return std::string(FENNOCAP_HOST_PROGRAM) + " " + command + " --address 127.0.0.1 --port " +
           std::to_string(device.HttpPort()) + " --user admin --password admin";
}

TEST(IOCommand, PrintsInputChangesOnceAndSwitchesAnOutput) {
    camsim::Device device(camsim::Profile::LoadNamed("video-server-4ch"));
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    // The toggler captures the device by reference, so it must be joined before the device goes
    // out of scope. It closes inputs 1 and 3 after 2.5 s, while the program started with --watch 6
    // is still watching.
    std::thread toggler([&] {
        std::this_thread::sleep_for(2500ms);
        device.SetDigitalInput(1, true);
        device.SetDigitalInput(3, true);
    });
    const auto [output, code] = RunCommand(Program(device, "io") + " --json --watch 6 --set-output 2=on");
    // Joining first means both toggles have happened before any assertion reads the device.
    toggler.join();
    EXPECT_EQ(code, 0) << output;
    // Four inputs and four outputs, reported once.
    EXPECT_EQ(Count(output, "{\"event\":\"counts\",\"inputs\":4,\"outputs\":4}"), 1u) << output;
    // Every input once from unknown, then inputs 1 and 3 once more.
    EXPECT_EQ(Count(output, "\"index\":1,\"state\":\"open\""), 1u) << output;
    // Input 1 is reported closed exactly once: the toggle counts as one change, not two.
    EXPECT_EQ(Count(output, "\"index\":1,\"state\":\"closed\""), 1u) << output;
    EXPECT_EQ(Count(output, "\"index\":3,\"state\":\"closed\""), 1u) << output;
    // Input 0 never changes, so it shows only in its first report.
    EXPECT_EQ(Count(output, "\"index\":0,"), 1u) << output;
    // 4 first reports plus the 2 toggles give 6 input events.
    EXPECT_EQ(Count(output, "\"event\":\"input\""), 6u) << output;
    EXPECT_EQ(Count(output, "\"index\":2,\"state\":\"on\",\"result\":\"switched\""), 1u) << output;
    EXPECT_EQ(device.DigitalOutput(2), true);
    // The emulator's request log must hold exactly one switch-on request for output 2, so the
    // program sent it without a repeat.
    size_t switches = 0;
    for (const auto& record : device.Requests().All())
        switches += record.target.find("group=DIDO.DO.Ch2&trig=on") != std::string::npos ? 1 : 0;
    EXPECT_EQ(switches, 1u);
    EXPECT_EQ(Count(output, "\"event\":\"reset\""), 0u) << output;
}

// No emulator is started. The bad output value must be refused from the arguments alone, with exit
// code 2.
TEST(IOCommand, RefusesBadSwitches) {
    const auto [output, code] =
        RunCommand(std::string(FENNOCAP_HOST_PROGRAM) + " io --address 127.0.0.1 --set-output 1=maybe");
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("--set-output needs N=on or N=off"), std::string::npos) << output;
}

TEST(ClockCommand, CorrectsADeviceHoursOffInAnotherZone) {
    camsim::DeviceOptions options;
    options.timeZone = "Tokyo";
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"), options);
    // The emulator's clock is set three hours ahead of the host, on top of its Tokyo zone.
    device.SetClockOffset(std::chrono::hours(3));
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const auto [output, code] = RunCommand(Program(device, "clock") + " --zone Asia/Tokyo --timeout 15");
    EXPECT_EQ(code, 0) << output;
    // Same zone: only the clock is set, with the device switched to its own clock.
    EXPECT_NE(output.find("zone chosen: (unchanged)"), std::string::npos) << output;
    EXPECT_NE(output.find("&syncsource=rtc&syncinterval=none (accepted)"), std::string::npos) << output;
    EXPECT_NE(output.find("result: device in step with the host"), std::string::npos) << output;
    // The emulator's remaining clock offset has a count of at most 3, down from three hours.
    EXPECT_LE(std::abs(device.ClockOffset().count()), 3);

    // Now a zone the host is not in: the zone first, then the clock.
    const auto [second, secondCode] = RunCommand(Program(device, "clock") + " --zone Europe/Helsinki --timeout 15");
    EXPECT_EQ(secondCode, 0) << second;
    EXPECT_NE(second.find("&name=Helsinki (accepted)"), std::string::npos) << second;
    EXPECT_NE(second.find("timezone.cgi?action=set"), std::string::npos) << second;
    EXPECT_NE(second.find("zone chosen: Helsinki"), std::string::npos) << second;
    // The emulator itself now holds the zone the program sent, not only the program's own report.
    EXPECT_EQ(device.AppliedTimeZone(), "Helsinki");
}

}  // namespace
