/*
 * Runs one module-wide capability query at a time on a worker thread. Init stores the host
 * listener and the video standard. Start copies the connection data into a Work shared with a new
 * worker, which builds CToviCameraProperties, detects, saves into the host's results and reports
 * through the listener. Terminate stops a running detection. Uninit stops it, waits for the worker
 * and gives it up when it does not end, then clears the listener so Init can run again.
 */
#include "control/korvex_capability_query.h"

#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "control/capability_query.h"
#include "platform/thread.h"

namespace norvane::korvex {
namespace {

// How long Uninit waits in Join for the worker to end before it gives the worker up and marks the
// work abandoned.
constexpr uint32_t kUninitWait = 10000;

// Shared with the worker, so a worker given up at teardown still finds what
// it works on; once given up it tells the host nothing more.
struct Work {
    // Held around every listener call and around the saving of results, and by Uninit while it
    // sets abandoned, so a worker that was given up cannot reach the host after Uninit returned.
    std::mutex mutex;
    bool abandoned = false;
    ipcapture::ICapabilityQueryListener* listener = nullptr;
    ipcapture::ICapabilityResults* results = nullptr;
    DEVICE_INFO device;
    uint32_t videoStandard = 0;
    // A lock of its own, so TerminateWork can fetch the properties without waiting for a listener
    // call that holds mutex.
    std::mutex propertiesMutex;
    std::shared_ptr<CToviCameraProperties> properties;
};

// The module's single query; each of the four exported functions holds lock for its whole run.
struct ModuleQuery {
    std::mutex lock;
    ipcapture::ICapabilityQueryListener* listener = nullptr;
    uint32_t videoStandard = 0;
    std::shared_ptr<Work> work;
    std::unique_ptr<platform::Thread> worker;
};

// A function-local static, so the state is built on first use.
ModuleQuery& Query() {
    static ModuleQuery query;
    return query;
}

// Reports under work.mutex, so a report cannot overlap Uninit marking the work abandoned.
// Exceptions thrown by the listener are swallowed and do not leave the worker.
void Notify(Work& work, bool succeeded, uint32_t code, const char* message) {
    std::lock_guard<std::mutex> guard(work.mutex);
    if (work.abandoned || work.listener == nullptr) {
        return;
    }
    try {
        if (succeeded) {
            work.listener->OnQuerySucceeded();
        } else {
            work.listener->OnQueryFailed(code, message);
        }
    } catch (...) {
    }
}

// Each step's failure is reported through Notify with its own code and message, and the worker
// ends there; an exception counts as a failure of its step.
void RunWorker(const std::shared_ptr<Work>& work) {
    std::shared_ptr<CToviCameraProperties> properties;
    try {
        properties = std::make_shared<CToviCameraProperties>(work->device, work->videoStandard);
    } catch (...) {
    }
    if (properties == nullptr) {
        Notify(*work, false, kDetectOther, kQueryCreateFailed);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(work->propertiesMutex);
        work->properties = properties;
    }
    // Detect may overwrite code; kDetectOther remains when it throws or leaves code untouched.
    uint32_t code = kDetectOther;
    bool detected = false;
    try {
        detected = properties->Detect(code);
    } catch (...) {
    }
    if (!detected) {
        Notify(*work, false, code, kQueryDetectionFailed);
        return;
    }
    bool saved = false;
    {
        // Checked and saved under mutex, so the host's results are not written once Uninit has
        // given this worker up.
        std::lock_guard<std::mutex> guard(work->mutex);
        if (work->abandoned) {
            return;
        }
        try {
            saved = SaveCapabilityResults(*properties, work->results);
        } catch (...) {
        }
    }
    // On success the message is empty and the code is not passed on, since OnQuerySucceeded takes
    // neither.
    Notify(*work, saved, kDetectOther, saved ? "" : kQuerySaveFailed);
}

// Sets the properties' stop event and aborts them without waiting for the worker; does nothing
// before the worker has published them.
void TerminateWork(const std::shared_ptr<Work>& work) {
    if (work == nullptr) {
        return;
    }
    std::shared_ptr<CToviCameraProperties> properties;
    {
        std::lock_guard<std::mutex> guard(work->propertiesMutex);
        properties = work->properties;
    }
    if (properties != nullptr) {
        properties->StopEvent().Set();
        properties->Abort();
    }
}

}  // namespace

// One listener at a time: 0 while one is set. Any nonzero standard is stored as 1. A null listener
// returns 1 but leaves Init open to another call.
uint32_t InitCapabilityQuery(ipcapture::ICapabilityQueryListener* listener, uint32_t initialVideoStandard) {
    ModuleQuery& query = Query();
    std::lock_guard<std::mutex> guard(query.lock);
    if (query.listener != nullptr) {
        return 0;
    }
    query.listener = listener;
    query.videoStandard = initialVideoStandard != 0 ? 1 : 0;
    return 1;
}

// A worker still running refuses the new query, while a finished one is joined and dropped first.
// The Work copies the texts into strings, so the caller's buffers need not outlive the call.
uint32_t StartCapabilityQuery(const char* address, uint16_t port, const char* user, const char* password,
                              ipcapture::ICapabilityResults* results) {
    if (address == nullptr || user == nullptr || password == nullptr) {
        return 0;
    }
    ModuleQuery& query = Query();
    std::lock_guard<std::mutex> guard(query.lock);
    if (query.worker != nullptr) {
        if (!query.worker->IsFinished()) {
            return 0;
        }
        query.worker->Join(0);
        query.worker.reset();
    }
    try {
        auto work = std::make_shared<Work>();
        work->listener = query.listener;
        work->results = results;
        work->device.address = address;
        work->device.port = port;
        work->device.userName = user;
        work->device.password = password;
        work->videoStandard = query.videoStandard;
        query.worker = platform::Thread::Start([work] { RunWorker(work); });
        // When the thread did not start, no report will come; 0 tells the caller so.
        if (query.worker == nullptr) {
            return 0;
        }
        query.work = work;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Returns at once; the worker keeps running until Detect comes back.
uint32_t TerminateCapabilityQuery() {
    ModuleQuery& query = Query();
    std::lock_guard<std::mutex> guard(query.lock);
    TerminateWork(query.work);
    return 1;
}

// Called from the worker itself, as inside a listener call, it cannot join its own thread and only
// gives it up; that branch skips work.mutex, which the listener call already holds. Otherwise it
// waits up to kUninitWait, and a worker still busy is marked abandoned under work.mutex, so it
// saves and reports nothing more.
uint32_t UninitCapabilityQuery() {
    ModuleQuery& query = Query();
    std::lock_guard<std::mutex> guard(query.lock);
    TerminateWork(query.work);
    if (query.worker != nullptr) {
        if (query.worker->IsCurrent()) {
            query.worker->Abandon();
        } else if (!query.worker->Join(kUninitWait)) {
            std::lock_guard<std::mutex> workGuard(query.work->mutex);
            query.work->abandoned = true;
            query.worker->Abandon();
        }
        query.worker.reset();
    }
    query.work.reset();
    query.listener = nullptr;
    return 1;
}

}  // namespace norvane::korvex
