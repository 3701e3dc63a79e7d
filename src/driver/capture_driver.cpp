/*
 * Base of the device drivers. Open reads the host's device parameters and builds the video capture
 * with this driver as channel creator, then the digital I/O, the PTZ handler and the family's
 * InitDevice; any failure or exception closes it again. Close runs UninitDevice before the capture
 * objects are destroyed. Channel links are held as weak pointers, refreshed after a successful
 * Open and detached after teardown. Logging goes to the host sink with the host library's version.
 */
#include "driver/capture_driver.h"

#include <new>

#include "driver/custom_parameters.h"
#include "platform/system_info.h"

namespace norvane {

namespace {

// The host's getters may return null; null becomes an empty string.
std::string TextOrEmpty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

CIPCaptureDriver::CIPCaptureDriver() {
    modulePath_ = platform::HostExecutableDirectory();
    // When the host library's version cannot be read, kDefaultHostVersion is passed to log
    // delivery instead.
    if (!platform::GetFileVersion(platform::kHostLibraryName, hostVersion_)) {
        hostVersion_ = kDefaultHostVersion;
    }
    debugLog_ = platform::DebugLogRequested();
}

CIPCaptureDriver::~CIPCaptureDriver() {
    // The family's UninitDevice ran in the derived destructor's Close; what
    // remains is only this class's own.
    DestroyCaptureObjects();
}

std::string CIPCaptureDriver::DriverName() {
    std::string name;
    GetDriverName(name);
    return name;
}

// Fails only when the parameters or either description is missing, and then before any field has
// changed.
bool CIPCaptureDriver::ReadDeviceParameters(ipcapture::IDeviceParameters* deviceParams) {
    if (deviceParams == nullptr) {
        return false;
    }
    ipcapture::IDeviceDescription* description = deviceParams->GetDeviceDescription();
    ipcapture::IConnectionDescription* connection = deviceParams->GetConnectionDescription();
    if (description == nullptr || connection == nullptr) {
        return false;
    }
    defaultCodec_ = connection->GetDefaultCodec();
    hostValue5_ = description->GetHostValue5();
    hostValue6_ = description->GetHostValue6();
    channelCount_ = description->GetChannelCount();
    device_.address = TextOrEmpty(connection->GetAddress());
    device_.port = connection->GetPort();
    device_.userName = TextOrEmpty(connection->GetUserName());
    device_.password = TextOrEmpty(connection->GetPassword());
    device_.model = TextOrEmpty(description->GetModel());
    // Cleared first so a reopen keeps none of the previous device's parameters. Reading stops at
    // the first missing index: with 1 and 2 set and 3 missing, index 4 is never read.
    customParams_.clear();
    for (uint32_t index = 1; index <= kMaxDriverParameters; ++index) {
        const char* text = deviceParams->GetDriverParameter(index);
        if (text == nullptr) {
            break;
        }
        customParams_[index] = text;
    }
    return true;
}

bool CIPCaptureDriver::Open(ipcapture::IHostLogSink* logSink, ipcapture::IHostFrameFactory* frameFactory,
                            ipcapture::IDeviceParameters* deviceParams) {
    try {
        if (videoCapture_ != nullptr) {
            Close();  // a second Open starts from a closed driver
        }
        if (!ReadDeviceParameters(deviceParams)) {
            return false;
        }
        frameFactory_ = frameFactory;
        logSink_ = logSink;
        videoCapture_ = std::make_unique<CIPVideoCapture>(static_cast<IVideoChannelCreator*>(this), channelCount_);
        // Short-circuits: a failed CreateDigitalIO skips the PTZ handler and InitDevice, and the
        // Close below tears down whatever was built.
        if (CreateDigitalIO() && CreatePTZHandler() && InitDevice(deviceParams)) {
            // Links already handed out are refreshed from the driver only once it is fully open.
            RefreshChannelLinks();
            return true;
        }
    } catch (...) {
        std::string name;
        GetDeviceName(name);
        Log(kLogError, "%s: Unhandled exception in driver instance for device %s", "norvane::CIPCaptureDriver::Open",
            name.c_str());
    }
    // Reached both on failure and after an exception.
    Close();
    return false;
}

// A failed Open and a reopen also come here; UninitDevice runs before the objects are destroyed.
void CIPCaptureDriver::Close() {
    UninitDevice();
    DestroyCaptureObjects();
}

void CIPCaptureDriver::DestroyCaptureObjects() {
    videoCapture_.reset();
    // Letting go stops their threads (and lets them log why not) first.
    digitalIO_.reset();
    ptzHandler_.reset();
    // Only objects whose threads were given up on still hold a link now.
    DetachChannelLinks();
}

// Only weak pointers are kept, so a link lives as long as whoever received it. Expired entries are
// pruned on each new link, so the list does not grow with dead ones.
std::shared_ptr<CDriverLink> CIPCaptureDriver::NewChannelLink() {
    auto link = std::make_shared<CDriverLink>(*this);
    std::lock_guard<std::mutex> guard(linksLock_);
    std::erase_if(channelLinks_, [](const std::weak_ptr<CDriverLink>& held) { return held.expired(); });
    channelLinks_.push_back(link);
    return link;
}

void CIPCaptureDriver::RefreshChannelLinks() {
    std::lock_guard<std::mutex> guard(linksLock_);
    // Refresh runs with linksLock_ held, so NewChannelLink waits until it ends.
    for (const auto& held : channelLinks_) {
        if (auto link = held.lock()) {
            link->Refresh(*this);
        }
    }
}

void CIPCaptureDriver::DetachChannelLinks() {
    // The links are taken out under the lock and detached outside it, each with the device
    // time-out; links created meanwhile go into the emptied list.
    std::vector<std::weak_ptr<CDriverLink>> links;
    {
        std::lock_guard<std::mutex> guard(linksLock_);
        links.swap(channelLinks_);
    }
    for (const auto& held : links) {
        if (auto link = held.lock()) {
            link->Detach(device_.timeout);
        }
    }
}

// Nothing is logged without a driver name and a model. The text reads "DRIVER IS OPENED (name:
// ..., device model: ..., FW: ..., address: host:port)", with the FW part only when the firmware
// is known.
void CIPCaptureDriver::LogDriverOpened(const std::string& firmware) {
    std::string driverName = DriverName();
    if (driverName.empty() || device_.model.empty()) {
        return;
    }
    std::string text =
        FormatLogText("DRIVER IS OPENED (name: %s, device model: %s", driverName.c_str(), device_.model.c_str());
    if (!firmware.empty()) {
        text += ", FW: " + firmware;
    }
    text += FormatLogText(", address: %s:%u)", device_.address.c_str(), static_cast<unsigned>(device_.port));
    // Host-given texts are data: a '%' in a model name must not be expanded.
    Log(kLogDriverOpened, "%s", text.c_str());
}

// The address, then ":" and the port.
void CIPCaptureDriver::GetDeviceName(std::string& name) {
    name = device_.address + FormatLogText(":%hu", device_.port);
}

// debugLog_, read once at construction, picks the deliverer; the argument list is handed on whole.
void CIPCaptureDriver::Log(uint32_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    if (debugLog_) {
        DeliverLogWithDebug(logSink_, hostVersion_, level, format, arguments);
    } else {
        DeliverLog(logSink_, hostVersion_, level, format, arguments);
    }
    va_end(arguments);
}

// Empty both for a missing index and for a value that IsNoneParameter recognizes.
void CIPCaptureDriver::GetCustomParameter(std::string& value, uint32_t index) {
    auto found = customParams_.find(index);
    if (found == customParams_.end() || IsNoneParameter(found->second)) {
        value.clear();
        return;
    }
    value = found->second;
}

// kNoCustomParameter for a missing index; otherwise whatever ParseCustomParameterInt makes of the
// stored text.
int32_t CIPCaptureDriver::GetCustomParameterInt(uint32_t index) {
    auto found = customParams_.find(index);
    return found == customParams_.end() ? kNoCustomParameter : ParseCustomParameterInt(found->second);
}

}  // namespace norvane
