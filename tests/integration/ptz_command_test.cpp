// fennocap-host ptz against the device emulator: the program runs the
// commands in order, reports the requests the driver sent, and the named
// presets outlive the program through the preset file.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camsim/device.h"

namespace {

// Runs the command through the shell with stderr folded into stdout. The status is -1 when popen
// fails or the process did not exit normally. Reading stops once the text reaches 262144 bytes.
std::pair<std::string, int> RunCommand(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::string output;
    std::array<char, 512> buffer{};
    while (output.size() < 262144 && fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        output += buffer.data();
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Splits on newlines. A final newline adds no empty line, and empty text gives no lines, so the
// count equals the number of printed lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A dome emulator plus its own temporary directory for the preset file. started lets the test
// ASSERT, which the constructor cannot do.
struct PtzEmulator {
    PtzEmulator() : device(camsim::Profile::LoadNamed("ptz-dome")) {
        std::string error;
        started = device.Start(&error);
        EXPECT_TRUE(started) << error;
        char pattern[] = "/tmp/fennocap-ptz-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so pattern then holds the path it created.
        directory = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    }
    // Removes the directory, preset file included, when the test ends.
    ~PtzEmulator() { RunCommand("rm -rf " + directory); }
    // Each command uses the same preset file, so a second run of the program sees what the first
    // one stored.
    std::string Command(const std::string& commands) const {
        return std::string(FENNOCAP_HOST_PROGRAM) + " ptz --address 127.0.0.1 --port " +
               std::to_string(device.HttpPort()) + " --user admin --password admin --preset-file " + directory +
               "/dome.preset --json " + commands;
    }
    camsim::Device device;
    bool started = false;
    std::string directory;
};

TEST(PtzCommand, RunsTheCommandsInOrderAndThePresetsOutliveTheProgram) {
    PtzEmulator emulator;
    ASSERT_TRUE(emulator.started);
    const auto [output, code] = RunCommand(emulator.Command(
        "move RIGHT --speed 16 --for 100 zoom in --speed 1 --for 100 focus far --for 100 preset add Door "
        "move UP --for 100 preset add Gate preset rename 0 'Front door' preset go 1 preset remove 0"));
    ASSERT_EQ(code, 0) << output;
    const std::vector<std::string> lines = Lines(output);
    // Nine commands produce nine JSON lines, one per command, in the order given.
    ASSERT_EQ(lines.size(), 9u) << output;
    const std::string base = "GET /nvc-cgi/ptz/ptz2.fcgi?ptzid=1&";
    // The move line expects one StopAll call, but after the start request four cpantiltmove=0,0
    // requests are logged.
    const std::string stop = "\"" + base + "cpantiltmove=0,0 -> 200\"";
    EXPECT_EQ(
        lines[0].find("{\"command\": \"move RIGHT --speed 16 --for 100\", \"calls\": [{\"call\": \"StartMove(1, "
                      "16)\", \"result\": 1}, {\"call\": \"StopAll()\", \"result\": 1}], \"requests\": [\"" +
                      base + "cpantiltmove=100,0 -> 200\", " + stop + ", " + stop + ", " + stop + ", " + stop + "]"),
        0u)
        << lines[0];
    EXPECT_NE(lines[1].find("czoommove=1 -> 200\", \"" + base + "czoommove=0 -> 200\"]"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("cfocusmove=47 -> 200\", \"" + base + "cfocusmove=0 -> 200\"]"), std::string::npos)
        << lines[2];
    // Adding Door stores device preset 1 and lists it as index 0, marked current.
    EXPECT_NE(lines[3].find("storedevicepreset=1 -> 200\"], \"log\": [], \"presets\": [{\"index\": 0, \"name\": "
                            "\"Door\", \"current\": true}]"),
              std::string::npos)
        << lines[3];
    // Gate is stored as device preset 2.
    EXPECT_NE(lines[5].find("storedevicepreset=2 -> 200"), std::string::npos) << lines[5];
    EXPECT_NE(lines[6].find("gotodevicepreset=1 -> 200"), std::string::npos) << lines[6];
    EXPECT_NE(lines[6].find("was renamed from \\\"Door\\\" to \\\"Front door\\\"."), std::string::npos) << lines[6];
    // List index 1 is Gate, so going to index 1 sends device preset 2.
    EXPECT_NE(lines[7].find("gotodevicepreset=2 -> 200"), std::string::npos) << lines[7];
    // Removing index 0 drops device preset 1. Gate moves up to index 0.
    EXPECT_NE(lines[8].find("removedevicepreset=1 -> 200\"], \"log\": [], \"presets\": [{\"index\": 0, \"name\": "
                            "\"Gate\", \"current\": true}]"),
              std::string::npos)
        << lines[8];
    EXPECT_EQ(emulator.device.PtzPresets(1).size(), 1u);
    // The emulator keeps only preset 2, and the dome stands at its position.
    EXPECT_EQ(emulator.device.GetPtzPosition(1), emulator.device.PtzPresets(1).at(2)) << "standing on Gate";

    // The next run (a host restart) finds the names in the file.
    const auto [listed, listCode] = RunCommand(emulator.Command("preset list preset go Gate"));
    ASSERT_EQ(listCode, 0) << listed;
    // In the new run Gate is listed but not current, and going to it by name still sends device
    // preset 2.
    EXPECT_NE(listed.find("\"presets\": [{\"index\": 0, \"name\": \"Gate\", \"current\": false}]"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("gotodevicepreset=2 -> 200"), std::string::npos) << listed;
}

TEST(PtzCommand, RefusedCommandsAndBadArgumentsShowInTheExitCode) {
    PtzEmulator emulator;
    ASSERT_TRUE(emulator.started);
    const auto [output, code] = RunCommand(emulator.Command("iris open preset add \"O'Brien\""));
    // A refused call or an invalid name ends the program with exit code 1.
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("\"call\": \"IrisOpen(8)\", \"result\": -19"), std::string::npos) << output;
    EXPECT_NE(output.find("A preposition \\\"O'Brien\\\" cannot be added - the name is invalid."), std::string::npos)
        << output;
    // Neither refused command sent anything to the emulator.
    EXPECT_TRUE(emulator.device.PtzCommands().empty());
    // An unknown command and a speed of 17 are argument errors with exit code 2. Speed 16 was
    // accepted above.
    EXPECT_EQ(RunCommand(emulator.Command("spin")).second, 2);
    EXPECT_EQ(RunCommand(emulator.Command("move LEFT --speed 17")).second, 2);
}

}  // namespace
