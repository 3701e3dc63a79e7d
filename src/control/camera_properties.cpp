/*
 * Detects what one family of network cameras offers through its HTTP parameter interface and hands
 * the results to the host. Detect runs a fixed chain of steps (credentials, model, video inputs,
 * firmware, codecs, system info, input rules), each sending GET requests through Get. Get records
 * lastStatus_, which Detect later turns into a host error code. Each step stores what it finds in
 * fields that later steps read: videoStandard_ feeds codec parsing, macAddress_ gates PTZ
 * detection, and series_ gates the memory-card check. After detection, FillProperties and
 * ReportFrameRates pass the stored results to the host's sink objects, and the stop event is
 * polled throughout so that a stop makes the chain fail.
 */
#include "control/camera_properties.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/param_value.h"
#include "control/xml_parser.h"
#include "platform/system_info.h"

namespace norvane {
namespace {

constexpr const char* kListPath = "/nvc-cgi/admin/param.cgi?action=list&group=";
constexpr const char* kQueryPath = "/nvc-cgi/admin/param.cgi?action=query&group=";
// A device puts this text in its reply to a list of a group it does not know; CheckStreamStandard
// treats a reply containing it as a failed plain list.
constexpr const char* kGroupNotFound = "#401|BAD REQUEST|list|not found group parameter|";
// Replies are read up to this size; a device's list of every parameter is
// far below it.
constexpr uint32_t kMaxReplyBytes = 1u << 20;

// Each byte is cast to unsigned char before tolower, because passing a negative char to tolower is
// undefined.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "any non-digit gives 0": the whole value must be decimal digits.
uint32_t DecimalOrZero(std::string_view text) {
    // At most 9 digits are accepted, because 999999999 fits in uint32_t and a 10-digit value could
    // overflow.
    if (text.empty() || text.size() > 9) {
        return 0;
    }
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

// Formats one unsigned value into a 64-byte buffer; snprintf cuts longer output to fit. It is used
// here with "%u" and "di%udo".
std::string Format(const char* format, uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

}  // namespace

// Rounds by adding 0.5 and truncating. For example, 25 gives 40 and 30 gives trunc(33.33 + 0.5) =
// 33. A rate of 60 with the flag gives 0x7000003C, and without it trunc(16.67 + 0.5) = 17. Rate 0
// gives 1000.
uint32_t EncodeFrameInterval(uint32_t frameRate, bool hostFlag1) {
    if (frameRate == 0) {
        return 1000;
    }
    if (frameRate > 30 && hostFlag1) {
        return 0x70000000u | frameRate;
    }
    return static_cast<uint32_t>(std::trunc(1000.0 / frameRate + 0.5));
}

// videoStandard_ starts at the initial value until DetectVideoInputs replaces it; if the host
// library version cannot be read, all three host flags stay false.
CBaseCameraProperties::CBaseCameraProperties(const DEVICE_INFO& device, uint32_t initialVideoStandard)
    : device_(device), initialVideoStandard_(initialVideoStandard), videoStandard_(initialVideoStandard) {
    platform::FileVersion version;
    if (platform::GetFileVersion(platform::kHostLibraryName, version)) {
        SetHostVersion(version.major, version.minor);
    }
}

CBaseCameraProperties::~CBaseCameraProperties() = default;

// For example, 6.4 sets all three flags, 6.2 sets only flags 2 and 3, and 6.0 or 5.9 sets only
// flag 3.
void CBaseCameraProperties::SetHostVersion(uint16_t major, uint16_t minor) {
    hostFlags_[0] = major > 6 || (major == 6 && minor >= 4);
    hostFlags_[1] = major > 6 || (major == 6 && minor >= 1);
    hostFlags_[2] = major > 5 || (major == 5 && minor >= 9);
}

uint32_t CBaseCameraProperties::DefaultFrameRate(const StreamPropertySet& set) {
    if (set.frameRates.empty()) {
        return 0;
    }
    // The rates are kept in ascending order. With {5, 10, 15, 25, 30} and no stored default,
    // wanted is 15 and 15 is returned. A stored 20 returns 25, and a stored 40 finds nothing and
    // falls back to 30.
    uint32_t wanted = set.defaultFrameRate != 0 ? set.defaultFrameRate : *set.frameRates.rbegin() / 2;
    auto found = set.frameRates.lower_bound(wanted);
    return found != set.frameRates.end() ? *found : *set.frameRates.rbegin();
}

// Only stream 0 is reported, and every rate is encoded with the same host flag.
bool CBaseCameraProperties::ReportFrameRates(ipcapture::ICapabilityFrameRateList* sink) {
    const StreamPropertySet& set = streamSets_[0];
    if (sink == nullptr || set.frameRates.empty()) {
        return false;
    }
    for (uint32_t rate : set.frameRates) {
        if (!sink->AddFrameRate(EncodeFrameInterval(rate, HostFlag1()))) {
            return false;
        }
    }
    return sink->SetDefault(EncodeFrameInterval(DefaultFrameRate(set), HostFlag1()));
}

CToviCameraProperties::CToviCameraProperties(const DEVICE_INFO& device, uint32_t initialVideoStandard)
    : CBaseCameraProperties(device, initialVideoStandard), sender_(std::make_unique<Web::CHttpSender>(device)) {}

CToviCameraProperties::~CToviCameraProperties() = default;

void CToviCameraProperties::Abort() {
    sender_->CloseRequest();
}

// reply is cleared first, so every failed call leaves it empty. Any status other than 200 or 204
// returns false but stays in lastStatus_, so Detect can still tell a 401 apart.
bool CToviCameraProperties::Get(const std::string& path, std::string& reply) {
    reply.clear();
    if (Stopped()) {
        return false;
    }
    bool sent = sender_->SendRequest(Web::HTTP_REQUEST("GET", path));
    // A request that could not be sent counts as no answer (0).
    lastStatus_ = sent ? sender_->StatusCode() : 0;
    bool ok = false;
    if (lastStatus_ == 200) {
        std::vector<uint8_t> body;
        if (!Stopped()) {
            sender_->ReadResponse(body);
        }
        if (sender_->BodyFailed()) {
            // A reply cut short counts as no answer: nothing is detected from
            // half of it.
            lastStatus_ = 0;
            body.clear();
        }
        if (body.size() > kMaxReplyBytes) {
            body.resize(kMaxReplyBytes);
        }
        reply.assign(body.begin(), body.end());
        // A stop during the read makes the call fail even when the body arrived whole.
        ok = lastStatus_ == 200 && !Stopped();
    } else if (lastStatus_ == 204) {
        ok = true;
    }
    // Runs on every path after sending, so the next request starts on a closed connection.
    sender_->CloseRequest();
    return ok;
}

bool CToviCameraProperties::List(const std::string& groups, std::string& reply) {
    return Get(kListPath + groups, reply);
}

bool CToviCameraProperties::Query(const std::string& groups, std::string& reply) {
    return Get(kQueryPath + groups, reply);
}

// Stores the text for GetErrorText and returns false, so a step can write return Fail(...).
bool CToviCameraProperties::Fail(const char* message) {
    errorText_ = message;
    return false;
}

// Earlier results are cleared so a previous run leaves no error text or status behind. The &&
// chain stops at the first failing step, and the order matters because later steps read fields
// that earlier ones set.
bool CToviCameraProperties::Detect(uint32_t& errorCode) {
    errorText_.clear();
    lastStatus_ = 0;
    bool passed = DetectCredentials() && DetectModel() && DetectVideoInputs() && DetectFirmware() && DetectCodecs() &&
                  DetectSystemInfo() && ResetInputRules();
    if (passed) {
        // Runs only when every step passed; nothing it does can fail detection.
        DetectMemoryCard();
    }
    if (!passed || Stopped()) {
        // The code comes from the last request's status. For example, if DetectModel finds no
        // product in a 200 reply, the result is kDetectOther.
        if (lastStatus_ == 0) {
            errorCode = kDetectNoAnswer;
        } else if (lastStatus_ == 401) {
            errorCode = kDetectCredentials;
        } else {
            errorCode = kDetectOther;
        }
        return false;
    }
    // detected_ is set before CheckStreamStandard, whose failure only leaves error text. A stop
    // arriving afterwards returns false with errorCode 0.
    detected_ = true;
    CheckStreamStandard();
    errorCode = 0;
    return !Stopped();
}

bool CToviCameraProperties::DetectCredentials() {
    if (Stopped()) {
        return false;
    }
    std::string reply;
    Get("/operator/basic_configuration.shtml?submenuid=1", reply);
    // The reply is ignored and only 401 fails. A missing answer passes here and is caught by the
    // next step's List, which reports no answer.
    return lastStatus_ != 401 && !Stopped();
}

bool CToviCameraProperties::DetectModel() {
    std::string reply;
    if (!List("Brand", reply)) {
        return false;
    }
    std::string brand = GetParamValue(reply, "Brand.brand");
    std::string product = GetParamValue(reply, "Brand.prodshortname");
    std::string webAddress = GetParamValue(reply, "Brand.weburl");
    if (product.empty()) {
        return Fail("Unable to detect device model");
    }
    // The brand "CAP" maps to TOVI, and any other brand is used as given. A lone space counts as
    // no brand; after that comes the web-address test, and TOVI is the default.
    if (brand == "CAP") {
        manufacturer_ = "TOVI";
    } else if (!brand.empty() && brand != " ") {
        manufacturer_ = brand;
    } else if (webAddress.find("vazirir") != std::string::npos) {
        manufacturer_ = "Vazirir";
    } else {
        manufacturer_ = "TOVI";
    }
    model_ = product;
    return true;
}

bool CToviCameraProperties::DetectVideoInputs() {
    std::string reply;
    if (!List("VideoIn", reply)) {
        return false;
    }
    std::string count = GetParamValue(reply, "VideoIn.nbrofchannel");
    if (count.empty()) {
        return Fail("Unable to detect video channel count");
    }
    // A non-decimal count gives 0, which fails the step at the return. Larger counts are capped at
    // 65535.
    uint32_t channels = DecimalOrZero(count);
    videoChannels_ = static_cast<uint16_t>(channels > 0xFFFF ? 0xFFFF : channels);
    // Any value other than "pal" in any case, including a missing one, gives standard 1.
    videoStandard_ = EqualsIgnoringCase(GetParamValue(reply, "VideoIn.Ch0.standard"), "pal") ? 0 : 1;
    return videoChannels_ > 0;
}

bool CToviCameraProperties::DetectFirmware() {
    std::string reply;
    if (!List("Version.firmware,Network.eth0.mac", reply)) {
        return false;
    }
    firmwareVersion_ = GetParamValue(reply, "Version.firmware");
    macAddress_ = GetParamValue(reply, "Network.eth0.mac");
    // Colons are removed, so "AA:BB" becomes "AABB". The step passes even when both values are
    // empty.
    macAddress_.erase(std::remove(macAddress_.begin(), macAddress_.end(), ':'), macAddress_.end());
    return true;
}

bool CToviCameraProperties::DetectCodecs() {
    std::string query;
    if (!Query("VideoCodec", query)) {
        return Fail("Unable to receive video codec capabilities (query \"VideoCodec.*\" mask)");
    }
    std::string list;
    if (!List("VideoCodec", list)) {
        return Fail("Unable to receive video codec options (list \"VideoCodec.*\" mask)");
    }
    // ParseCodecModel receives videoStandard_, so DetectVideoInputs must run before this step.
    series_ = SeriesFromResolutionValue(GetParamValue(query, "VideoCodec.Ch0.St0.h264.resolution"));

    switch (ParseCodecModel(query, list, videoStandard_, streamCapabilities_)) {
        case CodecModelResult::kMalformed:
            return Fail("Unable to process video capabilities");
        case CodecModelResult::kBadResolution:
            return Fail("Unable to process list of supported resolutions");
        case CodecModelResult::kOk:
            break;
    }
    if (streamCapabilities_.empty() || !streamCapabilities_[0].set.Usable()) {
        return Fail("Device doesn't return information about supported resolutions, framerates or encodings");
    }
    streamSets_[0] = streamCapabilities_[0].set;
    // The default is fixed at 5, so DefaultFrameRate presents the first offered rate of at least
    // 5.
    streamSets_[0].defaultFrameRate = 5;
    streamCount_ = 1;
    // Later streams are copied until the first unusable one; streamCount_ counts only the usable
    // streams that follow stream 0 without a gap.
    for (size_t index = 1; index < streamCapabilities_.size(); ++index) {
        if (!streamCapabilities_[index].set.Usable()) {
            break;
        }
        streamSets_[index] = streamCapabilities_[index].set;
        streamCount_ = static_cast<uint16_t>(index + 1);
    }
    return true;
}

// A fallback for devices whose system info lacks the audio counts; non-decimal values give 0.
bool CToviCameraProperties::ListAudioCounts() {
    std::string reply;
    if (!List("AudioIn.nbrofchannel,AudioOut.nbrofchannel", reply)) {
        return false;
    }
    audioInput_.SetChannelCount(DecimalOrZero(GetParamValue(reply, "AudioIn.nbrofchannel")));
    audioOutput_.SetChannelCount(DecimalOrZero(GetParamValue(reply, "AudioOut.nbrofchannel")));
    return true;
}

bool CToviCameraProperties::ListDigitalCounts() {
    std::string reply;
    if (!List("DIDO", reply)) {
        return false;
    }
    digitalInputs_ = DecimalOrZero(GetParamValue(reply, "DIDO.DI.nbrofchannel"));
    digitalOutputs_ = DecimalOrZero(GetParamValue(reply, "DIDO.DO.nbrofchannel"));
    return true;
}

bool CToviCameraProperties::DetectSystemInfo() {
    std::string reply;
    // If the list is answered with a failing status, the counts come from the separate groups
    // instead, and resolution trimming and PTZ detection are skipped. No answer or a stop fails
    // the step.
    if (!List("System.Info.*", reply)) {
        if (lastStatus_ == 0 || Stopped()) {
            return false;
        }
        return ListAudioCounts() && ListDigitalCounts();
    }

    StreamPropertySet& first = streamSets_[0];
    std::string aliases = GetParamValue(reply, "System.Info.resolution.alias");
    if (!aliases.empty()) {
        std::vector<std::string> names;
        size_t start = 0;
        // Splits the list at commas and drops empty names, so "a,,b" gives two names.
        for (;;) {
            size_t comma = aliases.find(',', start);
            std::string name = aliases.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!name.empty()) {
                names.push_back(name);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        // Rebuilt only when there are fewer aliases than offered resolutions. Only offered sizes
        // matching an alias are kept, each with the first stream's highest frame rate. If none
        // match, the set becomes empty and the step fails at its end.
        if (names.size() < first.resolutions.size()) {
            // Replaces the series that DetectCodecs found.
            series_ = SeriesFromResolutionValue(aliases);
            uint32_t highest = first.frameRates.empty() ? 0 : *first.frameRates.rbegin();
            std::set<PropertyResolution> rebuilt;
            for (const std::string& name : names) {
                uint32_t width = 0;
                uint32_t height = 0;
                if (!ResolveAlias(name, videoStandard_, width, height)) {
                    continue;
                }
                for (const PropertyResolution& offered : first.resolutions) {
                    if (offered.width == width && offered.height == height) {
                        rebuilt.insert({width, height, offered.text, highest});
                    }
                }
            }
            first.resolutions = std::move(rebuilt);
        }
    }

    // Each pair of values comes from the system info when either one is present. Only when both
    // are missing is the separate list used, and only that list can fail the step. The digital
    // list runs even if the audio fallback failed.
    bool fallbacksPassed = true;
    std::string audioIn = GetParamValue(reply, "System.Info.nbrofaudioin");
    std::string audioOut = GetParamValue(reply, "System.Info.nbrofaudioout");
    if (audioIn.empty() && audioOut.empty()) {
        fallbacksPassed = ListAudioCounts();
    } else {
        audioInput_.SetChannelCount(DecimalOrZero(audioIn));
        audioOutput_.SetChannelCount(DecimalOrZero(audioOut));
    }
    std::string inputs = GetParamValue(reply, "System.Info.nbrofdi");
    std::string outputs = GetParamValue(reply, "System.Info.nbrofdo");
    if (inputs.empty() && outputs.empty()) {
        fallbacksPassed = ListDigitalCounts() && fallbacksPassed;
    } else {
        digitalInputs_ = DecimalOrZero(inputs);
        digitalOutputs_ = DecimalOrZero(outputs);
    }

    std::string ptz = GetParamValue(reply, "System.Info.option.ptzcam");
    // PTZ is considered only when the ptzcam option exists and a MAC address is known.
    if (!ptz.empty() && !macAddress_.empty()) {
        if (ptz != "none") {
            ptzCapable_ = true;
        } else {
            // A missing uart option reads as empty, which differs from "none" and so counts as
            // present.
            bool uart = GetParamValue(reply, "System.Info.option.uart1") != "none" ||
                        GetParamValue(reply, "System.Info.option.uart2") != "none";
            if (uart && (series_ == 0 || series_ == 2)) {
                ptzCapable_ = true;
            }
            if (model_.find("NVC") != std::string::npos) {
                ptzCapable_ = true;
            }
        }
    }
    // The step fails if the resolution trimming left nothing.
    return !first.resolutions.empty() && fallbacksPassed;
}

// Sets each digital input's rule key to "0" when it is not "0" already; input 2, for example, uses
// Event.Rule.di.di2do. A missing key reads as empty, so an update is sent for it. A failed list
// does not fail detection unless stopped, but an update answered outside 2xx does.
bool CToviCameraProperties::ResetInputRules() {
    if (digitalInputs_ == 0) {
        return true;
    }
    std::string rules;
    if (!List("Event.Rule.di.di*", rules)) {
        return !Stopped();
    }
    for (uint32_t input = 1; input <= digitalInputs_ && !Stopped(); ++input) {
        std::string key = Format("di%udo", input);
        if (GetParamValue(rules, "Event.Rule.di." + key) == "0") {
            continue;
        }
        std::string reply;
        Get("/nvc-cgi/admin/param.fcgi?action=update&group=Event.Rule.di&" + key + "=0", reply);
        if (lastStatus_ < 200 || lastStatus_ > 299) {
            return false;
        }
    }
    return !Stopped();
}

// Checked only for series 3; any failed request or parse leaves edgeStorage_ as it was.
void CToviCameraProperties::DetectMemoryCard() {
    if (series_ != 3 || Stopped()) {
        return;
    }
    std::string reply;
    if (!List("Record", reply)) {
        return;
    }
    std::string source = GetParamValue(reply, "Record.Dat.source");
    std::string mode = GetParamValue(reply, "Record.recmode");
    std::string target = GetParamValue(reply, "Record.Storage.target");
    (void)source;
    if (mode.empty() || target.empty()) {
        return;
    }
    std::string summary;
    if (!Get("/nvc-cgi/adrdownload.cgi?action=GetSummary", summary)) {
        return;
    }
    CXMLParser parser;
    if (!parser.LoadXml(summary)) {
        return;
    }
    if (parser.NodeExists("//SummaryResult")) {
        edgeStorage_ = true;
        return;
    }
    std::string error = parser.GetNodeText("//Params/ERROR");
    // Only the text after the last '|' is compared, so "#x|y|There is no SD" sets edgeStorage_.
    size_t bar = error.rfind('|');
    std::string last = bar == std::string::npos ? error : error.substr(bar + 1);
    edgeStorage_ = last == "There is no SD";
}

// The plain group is tried first (no asterisk), then the wildcard group. If neither gives the
// standard, only errorText_ is set, asteriskInUri_ keeps its earlier value, and Detect still
// succeeds.
void CToviCameraProperties::CheckStreamStandard() {
    std::string reply;
    bool listed = List("VideoCodec.Ch0.St0", reply);
    if (listed && reply.find(kGroupNotFound) == std::string::npos &&
        !GetParamValue(reply, "VideoCodec.Ch0.St0.standard").empty()) {
        asteriskInUri_ = false;
        return;
    }
    listed = List("VideoCodec.Ch0.St0.*", reply);
    if (listed && !GetParamValue(reply, "VideoCodec.Ch0.St0.standard").empty()) {
        asteriskInUri_ = true;
        return;
    }
    errorText_ = "Unable to receive VideoCodec.Ch0.St0.standard option required for video streaming";
}

// index must lie both within the parsed capabilities and within the usable stream count.
std::string CToviCameraProperties::StreamCapabilityText(uint32_t index) const {
    if (index >= streamCapabilities_.size() || index >= streamCount_) {
        return {};
    }
    return BuildStreamCapabilityText(streamCapabilities_[index]);
}

std::string CToviCameraProperties::PresetStorageFileName() const {
    if (macAddress_.empty()) {
        return {};
    }
    // Spaces, colons, quotes, '?', '*' and tabs are removed, so "My Brand" with MAC "AABB" gives
    // "MyBrand_AABB.preset".
    std::string name = manufacturer_ + "_" + macAddress_;
    name.erase(
        std::remove_if(
            name.begin(), name.end(),
            [](char c) { return c == ' ' || c == ':' || c == '?' || c == '\'' || c == '"' || c == '*' || c == '\t'; }),
        name.end());
    return name + ".preset";
}

bool CToviCameraProperties::FillProperties(ipcapture::ICapabilityResults* sink) {
    if (sink == nullptr) {
        return false;
    }
    auto flag = [](bool value) {
        return value ? "1" : "0";
    };
    // Properties are added in a fixed order, and the first one the sink refuses ends the call with
    // false.
    if (!sink->AddProperty("Video standard", Format("%u", videoStandard_).c_str()) ||
        !sink->AddProperty("Firmware version", firmwareVersion_.c_str()) ||
        !sink->AddProperty("File name of Preset XML Storage", PresetStorageFileName().c_str())) {
        return false;
    }
    // The edge-storage feature is set only when supported, but its property is always sent as "1"
    // or "0".
    if (edgeStorage_ && !sink->SetFeature(kFeatureEdgeStorage, 1)) {
        return false;
    }
    if (!sink->AddProperty("Edge-Storage Support", flag(edgeStorage_)) ||
        !sink->AddProperty("Use asterisk symbol in URI", flag(asteriskInUri_)) ||
        !sink->AddProperty("Device series", series_ == 3 ? "IPN/IPX" : "IPE")) {
        return false;
    }
    static constexpr const char* kStreamNames[kMaxStreams] = {
        "Capabilities of Recording Stream", "Capabilities of Live Stream", "Capabilities of Remote Stream"};
    // Stream names follow the index order: recording, live, remote.
    for (uint32_t index = 0; index < streamCount_ && index < kMaxStreams; ++index) {
        if (!sink->AddProperty(kStreamNames[index], StreamCapabilityText(index).c_str())) {
            return false;
        }
    }
    return true;
}

}  // namespace norvane
