/*
 * Holds each subcommand's help text and prints it: usage wrapped at option boundaries,
 * description, options, examples and the meaning of the exit codes. PrintCommandHelp looks up the
 * command's name in a fixed table. It wraps "usage: fennocap-host NAME " plus the command's usage
 * to 100 columns, and continuation lines are indented to sit under the first option. A command
 * with no table entry still gets its usage and exit codes, with a general failure text for code 1.
 * AsksForHelp decides from the raw arguments whether help was asked for.
 */
#include "host/command_help.h"

#include <cstring>

namespace fennocap::host {
namespace {

// Each text is printed as given. The options and examples texts carry their own line breaks and
// indentation.
struct CommandHelp {
    const char* name;
    const char* description;
    const char* options;  // notes on the options that need more than their name
    const char* examples;
    const char* failure;  // what exit code 1 means for this command
};

// Matched by exact name against HostCommand::name. A command missing from this table prints only
// its usage and generic exit codes.
const CommandHelp kHelp[] = {
    {"open",
     "Creates a driver, opens it for one device with the host's log sink, frame factory and device\n"
     "parameters, prints each driver log line and what the driver offers, then closes it.",
     "  --param N=TEXT     a driver parameter (1: device channel, 2: firmware text); repeatable\n"
     "  --json             one JSON object: opened, what the driver offers, its log lines\n"
     "  --host-version X.Y present an older host library version\n"
     "  --library PATH     the driver library (default: the one beside the program)\n",
     "  fennocap-host open --address 127.0.0.1 --port 8080 --user admin --password secret --param 1=0\n"
     "  fennocap-host open --address 10.0.0.7 --user admin --password secret --param 1=0 --json\n",
     "the library did not load or Open failed"},
    {"probe",
     "Runs the driver's capability query and prints the device name, codecs, resolutions with\n"
     "frame intervals, frame rates, features and every named text.",
     "  --json             all of it as one JSON object\n"
     "  --independent      use the independent query module instead of the module-wide functions\n"
     "  --timeout SECONDS  how long the query may take\n",
     "  fennocap-host probe --address 127.0.0.1 --port 8080 --user admin --password secret\n"
     "  fennocap-host probe --address 10.0.0.7 --user admin --password secret --json\n",
     "the query failed (its error code and message are printed)"},
    {"capture",
     "Captures one stream as a recorder does: probes the device, opens the driver and the stream\n"
     "and writes every frame to DIR/channel<N>-<stream>.<codec> with an index, one progress line\n"
     "a second and a summary. Without --size it asks for the first resolution the device offers\n"
     "for the stream and codec. When no frame has come after a few seconds it says what the\n"
     "driver is trying (the RTSP URL and transport from the driver's debug lines), the first failed\n"
     "RTSP session (requests and status lines, credentials removed) and what the host sees (port\n"
     "refused, no answer, what the device refused).",
     "  --stream rec|live|remote  which stream of the channel (default rec)\n"
     "  --size WxH         the wanted resolution (default: one the device offers)\n"
     "  --seconds S        how long to capture (default 10)\n"
     "  --out DIR          where the files go (default .); --discard writes nothing\n"
     "  --json             one JSON summary line on standard output (\"rtsp\": URL, transport, first\n"
     "                     failed session); progress and log lines go to standard error\n"
     "  --repeat N         N drivers in this process, instance i on port P + i % --port-count\n"
     "  --audio            also capture the device's microphone into a WAV file\n"
     "  --multicast primary|plain  receive the multicast stream\n"
     "  --transport udp|interleaved  unicast RTP over UDP (default) or inside the RTSP connection\n"
     "  --edge-storage     fill outages from the device's memory card (--frames-dump FILE)\n"
     "  --rtsp-port P      also check this RTSP port when no frame comes (the driver's own is checked)\n"
     "  --transcript       print the first failed RTSP session at the end\n",
     "  fennocap-host capture --address 127.0.0.1 --port 8080 --user admin --password secret --seconds 5\n"
     "  fennocap-host capture --address 10.0.0.7 --user admin --password secret --stream live \\\n"
     "      --codec mjpeg --size 640x480 --out /tmp/cap\n"
     "  fennocap-host capture --address 10.0.0.7 --user admin --password secret --seconds 8 --discard \\\n"
     "      --transcript\n",
     "no frame arrived, or the probe, the driver, the stream or writing the files failed"},
    {"io",
     "Opens the driver's I/O object, prints the input and output counts and every input change,\n"
     "and switches outputs.",
     "  --set-output N=on|off  switch output N; repeatable, run in order\n"
     "  --watch SECONDS    keep printing input changes this long\n"
     "  --inputs N --outputs N  give the counts instead of probing\n"
     "  --json             one JSON object per line\n",
     "  fennocap-host io --address 127.0.0.1 --port 8080 --user admin --password secret --watch 30\n"
     "  fennocap-host io --address 127.0.0.1 --port 8080 --user admin --password secret --set-output 0=on\n",
     "the driver did not open or a switch failed"},
    {"clock",
     "Lets the driver's time provider set the device's clock and zone, pass after pass, until the\n"
     "device is in step with the host, and prints the clock before and after.",
     "  --zone IANA-NAME   the zone this host runs in (default: the host's)\n"
     "  --passes N         at most this many passes (default 4)\n"
     "  --verbose          print every request\n"
     "  --json             one JSON object per line (host, pass, log, request, note, summary)\n",
     "  fennocap-host clock --address 127.0.0.1 --port 8080 --user admin --password secret \\\n"
     "      --zone Europe/Helsinki\n",
     "the device's clock is not in step at the end, or the driver failed"},
    {"ptz",
     "Steers a camera: moves, zooms, focuses, sets the iris and keeps presets, printing each call,\n"
     "its result and the requests the driver sent.",
     "  --for MS           how long a move holds before the stop (default 500)\n"
     "  --speed S          1..16 (default 8)\n"
     "  --preset-file PATH where the driver keeps the presets\n"
     "  --json             one JSON object per command\n",
     "  fennocap-host ptz --address 127.0.0.1 --port 8080 --user admin --password secret move LEFT --for 800\n"
     "  fennocap-host ptz --address 127.0.0.1 --port 8080 --user admin --password secret preset add Door\n",
     "a call did not succeed, or the probe or the driver failed"},
    {"talk",
     "Sends a WAV file through the camera's loudspeaker as G.711 A-law 8 kHz, on a real-time\n"
     "schedule, and prints the channel's status and a summary.",
     "  --loop N           send the file N times\n"
     "  --output N         the device's audio output\n"
     "  --frame-ms MS      frame length (default 20)\n"
     "  --save-alaw FILE   also write what was sent\n"
     "  --json             one JSON object per line (file, probed, format, status, log, progress,\n"
     "                     summary)\n",
     "  fennocap-host talk --address 127.0.0.1 --port 8080 --user admin --password secret hello.wav\n"
     "  fennocap-host talk --address 10.0.0.7 --user admin --password secret hello.wav --json\n",
     "the file is not usable sound, no frame went out, or the channel was not running at the end"},
};

}  // namespace

// Splits usage into option groups and packs them greedily into lines of at most width characters.
// Every line after the first starts with indent spaces.
std::vector<std::string> WrapUsage(const std::string& usage, std::size_t width, std::size_t indent) {
    // Tokens are option groups: a "[...]" with its nesting, or a word.
    std::vector<std::string> tokens;
    std::string token;
    int depth = 0;
    for (char c : usage) {
        // A space splits tokens only outside brackets, so "[--port P]" stays one token. Runs of
        // spaces produce no empty tokens.
        if (c == ' ' && depth == 0) {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
            continue;
        }
        // Depth changes before the character is added, so the brackets stay inside their token;
        // "[--a [--b]]" returns to depth 0 only at its last ']'.
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        token += c;
    }
    if (!token.empty())
        tokens.push_back(token);
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& t : tokens) {
        // Breaks before a token that would push the line past width. A single token longer than
        // width still goes on a line of its own, uncut.
        if (!line.empty() && line.size() + 1 + t.size() > width) {
            lines.push_back(line);
            line = std::string(indent, ' ');
        }
        // No space is added after the indent, whose last character is already a space, nor before
        // the first token.
        if (!line.empty() && line.back() != ' ')
            line += ' ';
        line += t;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Exact matches only, at any position, so "--help=x" or "-help" do not count.
bool AsksForHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

void PrintCommandHelp(const HostCommand& command, std::FILE* out) {
    const CommandHelp* help = nullptr;
    for (const CommandHelp& entry : kHelp) {
        // With no break, a name listed twice would use its last entry.
        if (std::strcmp(entry.name, command.name) == 0)
            help = &entry;
    }
    const std::string lead = std::string("usage: fennocap-host ") + command.name + " ";
    // The lead "usage: fennocap-host clock " is 27 characters, so wrapped lines for clock are
    // indented 27 and line up under "--address".
    for (const std::string& line : WrapUsage(lead + command.usage, 100, lead.size()))
        std::fprintf(out, "%s\n", line.c_str());
    std::fprintf(out, "\n");
    if (help != nullptr) {
        std::fprintf(out, "%s\n\noptions:\n", help->description);
        // The device options line is printed for every command that has an entry, ahead of its own
        // options.
        std::fprintf(out,
                     "  --address A --port P --user U --password W  the device (HTTP port, default 80)\n"
                     "%s\nexamples:\n%s\n",
                     help->options, help->examples);
    }
    // Code 1 uses the entry's failure text when there is one, and a general one otherwise.
    std::fprintf(out, "exit codes:\n  0  success\n  1  %s\n  2  bad arguments\n",
                 help != nullptr ? help->failure : "the device or the driver failed");
}

}  // namespace fennocap::host
