/*
 * Drives one device capability query on a worker thread. Start stores the connection data in
 * device_, builds a properties object through the derived CreateProperties, and launches a worker
 * that runs Run on a shared Work record. Run checks the address, runs detection, passes the
 * results through SaveCapabilityResults and then tells the listener whether it succeeded or
 * failed. Terminate only signals and aborts detection. Teardown also joins the worker for a
 * bounded time, and if the worker does not finish it marks the Work abandoned so the worker
 * reports nothing later. The exported free functions wrap one module-wide instance guarded by its
 * own mutex.
 */
#include "control/capability_query.h"

#include <cstdio>
#include <new>
#include <string_view>

namespace norvane {
namespace {

// Characters a host name or address never holds; a port (":") or a path
// ("/") written into the address is refused with them.
constexpr std::string_view kForbiddenAddressCharacters = "@#$%^&*(){}[]/\\+=|:;,~'\"!?";

// snprintf ignores arguments the format does not consume, so both "%u" and "%ux%u" work here;
// output longer than 63 characters is cut off.
std::string Format(const char* format, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    char text[64];
    std::snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

// Any encoding other than H.264 or MPEG-4 is named "jpeg"; these short names appear only in the
// named stream texts.
const char* EncodingName(uint32_t encoding) {
    switch (encoding) {
        case kEncodingH264:
            return "h264";
        case kEncodingMPEG4:
            return "mpeg";
        default:
            return "jpeg";
    }
}

// Uses the same fallback as EncodingName: an unknown encoding reports the MJPEG feature.
uint32_t EncodingFeature(uint32_t encoding) {
    switch (encoding) {
        case kEncodingH264:
            return kFeatureH264;
        case kEncodingMPEG4:
            return kFeatureMPEG4;
        default:
            return kFeatureMJPEG;
    }
}

// A resolution's frame interval: its own rate, else the set's highest.
uint32_t ResolutionInterval(const StreamPropertySet& set, const PropertyResolution& resolution, uint32_t standard,
                            bool hostFlag1) {
    uint32_t rate = resolution.frameRate;
    if (rate == 0) {
        if (set.frameRates.empty()) {
            // With no rate of its own and an empty rate set, a fixed value is returned directly
            // (40 for standard 0, 33 otherwise) without going through EncodeFrameInterval.
            return standard == 0 ? 40 : 33;
        }
        rate = *set.frameRates.rbegin();
    }
    return EncodeFrameInterval(rate, hostFlag1);
}

std::string CodecsText(const StreamPropertySet& set) {
    std::string text;
    for (uint32_t encoding : set.encodings) {
        if (!text.empty()) {
            text += ',';
        }
        text += EncodingName(encoding);
    }
    return text;
}

// Builds comma-separated "WxH:interval" entries, for example "1280x720:N,640x480:M", where each
// interval comes from ResolutionInterval.
std::string ResolutionsText(const StreamPropertySet& set, uint32_t standard, bool hostFlag1) {
    std::string text;
    for (const PropertyResolution& resolution : set.resolutions) {
        if (!text.empty()) {
            text += ',';
        }
        text += Format("%ux%u:%u", resolution.width, resolution.height,
                       ResolutionInterval(set, resolution, standard, hostFlag1));
    }
    return text;
}

std::string FrameRatesText(const StreamPropertySet& set, bool hostFlag1) {
    // An empty rate set yields an empty text rather than "values=;default=...".
    if (set.frameRates.empty()) {
        return {};
    }
    std::string values;
    for (uint32_t rate : set.frameRates) {
        if (!values.empty()) {
            values += ',';
        }
        values += Format("%u", EncodeFrameInterval(rate, hostFlag1));
    }
    uint32_t defaultInterval = EncodeFrameInterval(CBaseCameraProperties::DefaultFrameRate(set), hostFlag1);
    return "values=" + values + ";default=" + Format("%u", defaultInterval);
}

// Adds the three named texts of one stream, with keys such as "Live Stream: Supported Codecs". The
// && chain stops at the first AddProperty the results object refuses.
bool AddStreamTexts(CBaseCameraProperties& properties, ipcapture::ICapabilityResults* results, uint32_t index,
                    const char* prefix) {
    const StreamPropertySet& set = properties.StreamSet(index);
    std::string name = prefix;
    return results->AddProperty((name + ": Supported Codecs").c_str(), CodecsText(set).c_str()) &&
           results->AddProperty((name + ": Supported Resolutions").c_str(),
                                ResolutionsText(set, properties.VideoStandard(), properties.HostFlag1()).c_str()) &&
           results->AddProperty((name + ": Supported Framerates").c_str(),
                                FrameRatesText(set, properties.HostFlag1()).c_str());
}

}  // namespace

bool IsValidQueryAddress(const std::string& address) {
    // An empty address passes, because only the listed characters are refused.
    return address.find_first_of(kForbiddenAddressCharacters) == std::string::npos;
}

// For a credentials failure, the error text replaces the fixed login text when it is present. For
// no answer, the error text is ignored. Any other code appends the error text only when it is
// non-empty. For example, kDetectNoAnswer gives "Failed to get camera properties, device is
// offline or ...".
std::string DetectionFailureMessage(uint32_t code, const std::string& errorText) {
    std::string message = kQueryDetectionFailed;
    switch (code) {
        case kDetectCredentials:
            message += errorText.empty() ? ", login failed (invalid credentials)" : ": " + errorText;
            break;
        case kDetectNoAnswer:
            message += ", device is offline or is located in unaccessible subnet";
            break;
        default:
            if (!errorText.empty()) {
                message += ": " + errorText;
            }
            break;
    }
    return message;
}

bool SaveCapabilityResults(CBaseCameraProperties& properties, ipcapture::ICapabilityResults* results) {
    if (results == nullptr) {
        return false;
    }
    // Device name.
    if (!properties.Model().empty()) {
        // For a manufacturer "M" and model "X1" the name is "M X1"; with no manufacturer it is
        // just "X1". Without a model, no name is set.
        std::string name = properties.Manufacturer().empty() ? properties.Model()
                                                             : properties.Manufacturer() + " " + properties.Model();
        if (!results->SetDeviceName(name.c_str())) {
            return false;
        }
    }
    // Connection data.
    const DEVICE_INFO& device = properties.Device();
    char port[16];
    std::snprintf(port, sizeof(port), "%hu", device.port);
    const std::string fields[4] = {device.address, port, device.userName, device.password};
    // Connection fields are numbered 1 to 4 in the order address, port, user name and password;
    // index - 1 maps that numbering onto the array.
    for (uint32_t index = 1; index <= 4; ++index) {
        ipcapture::ICapabilityField* field = results->GetConnectionField(index);
        if (field == nullptr || !field->SetValue(fields[index - 1].c_str())) {
            return false;
        }
    }
    // Codecs and channels.
    const StreamPropertySet& first = properties.StreamSet(0);
    // A first stream without encodings, or zero video channels, fails the save before any codec
    // feature is written.
    if (first.encodings.empty() || properties.VideoChannels() == 0) {
        return false;
    }
    // Only the first stream decides the codec features, each set to 1.
    for (uint32_t encoding : first.encodings) {
        if (!results->SetFeature(EncodingFeature(encoding), 1)) {
            return false;
        }
    }
    if (!results->SetFeature(kFeatureVideoChannels, properties.VideoChannels())) {
        return false;
    }
    // Resolutions with their frame intervals.
    ipcapture::ICapabilityResolutionList* resolutions = results->GetResolutionList();
    if (resolutions == nullptr) {
        return false;
    }
    for (const PropertyResolution& resolution : first.resolutions) {
        // The list text is "WxH" without the interval, which travels as its own argument.
        std::string text = Format("%ux%u", resolution.width, resolution.height);
        uint32_t interval = ResolutionInterval(first, resolution, properties.VideoStandard(), properties.HostFlag1());
        if (!resolutions->AddResolution(text.c_str(), resolution.width, resolution.height, interval)) {
            return false;
        }
    }
    // Frame rates.
    if (!properties.ReportFrameRates(results->GetFrameRateList(1))) {
        return false;
    }
    // Features and the named texts.
    if (properties.PtzCapable() && !results->SetFeature(kFeaturePtz, 1)) {
        return false;
    }
    // kFeatureDetected is written on every save as 0 or 1, and kFeature12 is always written as 0.
    if (!results->SetFeature(kFeatureDetected, properties.Detected() ? 1 : 0) || !results->SetFeature(kFeature12, 0)) {
        return false;
    }
    // A zero input or output count writes no feature at all.
    if (properties.DigitalInputs() != 0 && !results->SetFeature(kFeatureDigitalInputs, properties.DigitalInputs())) {
        return false;
    }
    if (properties.DigitalOutputs() != 0 && !results->SetFeature(kFeatureDigitalOutputs, properties.DigitalOutputs())) {
        return false;
    }
    uint32_t streams = properties.StreamCount();
    // Extra streams are reported only when there are at least two streams and HostFlag2 is set.
    // The feature counts the streams beyond the first, so three streams give 2. Stream 1 then adds
    // the "Live Stream" texts and stream 2 the "Remote Stream" texts.
    if (streams >= 2 && properties.HostFlag2()) {
        if (!results->SetFeature(kFeatureExtraStreams, streams - 1) ||
            !AddStreamTexts(properties, results, 1, "Live Stream")) {
            return false;
        }
        if (streams >= 3 && !AddStreamTexts(properties, results, 2, "Remote Stream")) {
            return false;
        }
    }
    // Audio input sets a count feature as well as its text, while audio output only adds its text.
    if (properties.AudioInput().ChannelCount() != 0) {
        if (!results->SetFeature(kFeatureAudioInputs, properties.AudioInput().ChannelCount()) ||
            !results->AddProperty("Audio Input Parameters", properties.AudioInput().ToText().c_str())) {
            return false;
        }
    }
    if (properties.AudioOutput().ChannelCount() != 0 &&
        !results->AddProperty("Audio Output Parameters", properties.AudioOutput().ToText().c_str())) {
        return false;
    }
    // The properties object adds its own entries last, and its result becomes the result of the
    // whole save.
    return properties.FillProperties(results);
}

CCapabilityQueryModule::CCapabilityQueryModule(ipcapture::ICapabilityQueryListener* listener,
                                               uint32_t initialVideoStandard)
    : initialVideoStandard_(initialVideoStandard != 0), listener_(listener) {
    // With this time-out, TeardownWait comes to 15000.
    device_.timeout = 7500;
    device_.reconnectTime = 7500;
}

CCapabilityQueryModule::~CCapabilityQueryModule() {
    Teardown();
}

// Returns 1 when a worker was launched and 0 otherwise. A worker that is still running refuses the
// new query, while a finished one is joined and dropped first.
uint32_t CCapabilityQueryModule::Start(const char* address, uint16_t port, const char* user, const char* password,
                                       ipcapture::ICapabilityResults* results) {
    try {
        std::lock_guard<std::mutex> guard(lock_);
        if (worker_ != nullptr) {
            if (!worker_->IsFinished()) {
                return 0;
            }
            worker_->Join(0);
            worker_.reset();
        }
        if (address == nullptr || user == nullptr || password == nullptr) {
            return 0;
        }
        results_ = results;
        // The connection data is stored in device_ before CreateProperties runs, so the new
        // properties object is built from this query's device record.
        device_.address = address;
        device_.port = port;
        device_.userName = user;
        device_.password = password;
        properties_ = CreateProperties();
        if (!properties_) {
            return 0;
        }
        // The worker gets its own shared Work holding the listener, results, properties and
        // address, so Run reads nothing from the module and can outlive it.
        auto work = std::make_shared<Work>();
        work->listener = listener_;
        work->results = results_;
        work->properties = properties_;
        work->address = device_.address;
        worker_ = platform::Thread::Start([work] { Run(*work); });
        if (worker_ == nullptr) {
            return 0;
        }
        // work_ is set only after the thread has started, so Teardown finds a Work only when a
        // worker exists.
        work_ = work;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Copies properties_ under the lock and signals outside it, so a running Detect can be stopped
// without holding lock_. Nothing here waits for the worker.
void CCapabilityQueryModule::Terminate() {
    TSmartPtr<CBaseCameraProperties> properties;
    {
        std::lock_guard<std::mutex> guard(lock_);
        properties = properties_;
    }
    if (properties) {
        properties->StopEvent().Set();
        properties->Abort();
    }
}

void CCapabilityQueryModule::Run(Work& work) {
    // Failure paths that never reach Detect report this code.
    uint32_t code = kDetectOther;
    std::string message;
    bool succeeded = false;
    try {
        TSmartPtr<CBaseCameraProperties> properties = work.properties;
        if (!IsValidQueryAddress(work.address)) {
            message = kQueryInvalidAddress;
        } else if (!properties || work.results == nullptr) {
            message = kQueryInternalError;
        } else if (!properties->Detect(code)) {
            message = DetectionFailureMessage(code, properties->GetErrorText());
        } else {
            // The save runs under work.mutex, so Teardown's abandoned flag is either set before
            // the save starts, which skips it, or waits until the save has finished.
            std::lock_guard<std::mutex> guard(work.mutex);
            if (work.abandoned) {
                return;
            }
            if (SaveCapabilityResults(*properties, work.results)) {
                succeeded = true;
            } else {
                code = kDetectOther;
                message = kQuerySaveFailed;
            }
        }
    } catch (...) {
        code = kDetectOther;
        message = kQueryInternalError;
    }
    // The worker holds no properties reference while it calls the listener.
    work.properties.Reset();
    std::lock_guard<std::mutex> guard(work.mutex);
    // Once the Work is abandoned, the listener hears nothing more, because Teardown has already
    // sent OnQueryAbandoned.
    if (work.abandoned || work.listener == nullptr) {
        return;
    }
    // Exceptions thrown by the listener are swallowed so they cannot leave the worker thread.
    try {
        if (succeeded) {
            work.listener->OnQuerySucceeded();
        } else {
            work.listener->OnQueryFailed(code, message.c_str());
        }
    } catch (...) {
    }
}

// Terminate runs first so that detection stops, and then the join waits up to TeardownWait. If the
// join times out, abandoned is set under the Work's mutex. OnQueryAbandoned is sent only when this
// call was the first to set the flag.
void CCapabilityQueryModule::Teardown() {
    Terminate();
    std::lock_guard<std::mutex> guard(lock_);
    if (worker_ != nullptr) {
        if (worker_->IsCurrent()) {
            worker_->Abandon();  // a thread cannot wait for itself
        } else if (!worker_->Join(TeardownWait())) {
            bool tell = false;
            if (work_ != nullptr) {
                std::lock_guard<std::mutex> workGuard(work_->mutex);
                tell = !work_->abandoned;
                work_->abandoned = true;
            }
            worker_->Abandon();
            if (tell && listener_ != nullptr) {
                try {
                    listener_->OnQueryAbandoned();
                } catch (...) {
                }
            }
        }
        worker_.reset();
    }
    // work_ and properties_ are dropped in every case; an abandoned worker keeps its own Work
    // alive through the lambda's copy.
    work_.reset();
    properties_.Reset();
}

CToviCapabilityQueryModule::~CToviCapabilityQueryModule() {
    Teardown();
}

TSmartPtr<CBaseCameraProperties> CToviCapabilityQueryModule::CreateProperties() {
    try {
        // nothrow new gives null on allocation failure, and a throwing constructor also ends in an
        // empty result, which Start refuses with 0.
        return TSmartPtr<CBaseCameraProperties>(new (std::nothrow)
                                                    CToviCameraProperties(device_, initialVideoStandard_ ? 1 : 0));
    } catch (...) {
        return {};
    }
}

namespace {

// One module-wide query, created by Init and deleted by Uninit, with every access guarded by
// moduleQueryLock.
std::mutex moduleQueryLock;
CCapabilityQueryModule* moduleQuery = nullptr;

}  // namespace

uint32_t InitModuleCapabilityQuery(ipcapture::ICapabilityQueryListener* listener, uint32_t initialVideoStandard) {
    std::lock_guard<std::mutex> guard(moduleQueryLock);
    // A second Init while a query exists returns 0 and keeps the first listener.
    if (moduleQuery != nullptr) {
        return 0;
    }
    try {
        moduleQuery = new (std::nothrow) CToviCapabilityQueryModule(listener, initialVideoStandard);
    } catch (...) {
        moduleQuery = nullptr;
    }
    return 1;
}

uint32_t StartModuleCapabilityQuery(const char* address, uint16_t port, const char* user, const char* password,
                                    ipcapture::ICapabilityResults* results) {
    std::lock_guard<std::mutex> guard(moduleQueryLock);
    if (address == nullptr || user == nullptr || password == nullptr || moduleQuery == nullptr) {
        return 0;
    }
    // Start runs while moduleQueryLock is held, so Uninit cannot delete the query in the middle of
    // a start.
    return moduleQuery->Start(address, port, user, password, results);
}

uint32_t TerminateModuleCapabilityQuery() {
    std::lock_guard<std::mutex> guard(moduleQueryLock);
    if (moduleQuery != nullptr) {
        moduleQuery->Terminate();
    }
    return 1;
}

// The pointer is cleared under the lock first, so any later Start or Terminate sees no query while
// the delete runs.
uint32_t UninitModuleCapabilityQuery() {
    CCapabilityQueryModule* query = nullptr;
    {
        std::lock_guard<std::mutex> guard(moduleQueryLock);
        query = moduleQuery;
        moduleQuery = nullptr;
    }
    delete query;  // outside the lock: teardown may wait for the worker
    return 1;
}

// The query created here lives outside the module-wide slot; the caller owns it, and Uninit never
// touches it.
ipcapture::IIPCapabilityQuery* CreateIndependentCapabilityQuery(ipcapture::ICapabilityQueryListener* listener,
                                                                uint32_t initialVideoStandard) {
    try {
        return new (std::nothrow) CToviCapabilityQueryModule(listener, initialVideoStandard);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace norvane
