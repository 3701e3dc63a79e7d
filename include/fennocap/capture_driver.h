#pragma once
// The driver object as the host sees it. Each version only appends slots, so
// a host built for an earlier version calls the same positions.

#include <cstdint>

#include "fennocap/deletable.h"
#include "fennocap/device_parameters.h"
#include "fennocap/host_frames.h"
#include "fennocap/host_log.h"
#include "fennocap/video_capture.h"

namespace norvane::ipcapture {

class ICaptureIOApi;
class IIPPTZDriver;
class IIPPTZDriverEx;
class IIPAudioCapture2;
class IIPAudioSender;

class IIPCaptureDriver : public IDeletable {
public:
    // Deleting destructor first (from IDeletable): the exported destroyer deletes through it.
    virtual bool Open(IHostLogSink* logSink, IHostFrameFactory* frameFactory,
                      IDeviceParameters* deviceParams) = 0;  // 1
    virtual void Close() = 0;                                // 2
    virtual IIPVideoCapture* GetVideoCapture() = 0;          // 3
    virtual ICaptureIOApi* GetIOApi() = 0;                   // 4
};

class IIPCaptureDriverEx : public IIPCaptureDriver {
public:
    virtual void* GetReservedEx1() = 0;     // 5
    virtual IIPPTZDriver* GetPTZApi() = 0;  // 6
};

class IIPCaptureDriverEx2 : public IIPCaptureDriverEx {
public:
    virtual void* GetReservedEx2() = 0;                  // 7
    virtual IIPVideoCaptureEx* GetVideoCaptureEx() = 0;  // 8
};

class IIPCaptureDriverEx3 : public IIPCaptureDriverEx2 {
public:
    virtual IIPPTZDriverEx* GetPTZApiEx() = 0;  // 9
};

class IIPCaptureDriverEx4 : public IIPCaptureDriverEx3 {
public:
    virtual IIPAudioCapture2* GetAudioCapture() = 0;  // 10
    virtual IIPAudioSender* GetAudioSender() = 0;     // 11
};

class IIPCaptureDriverEx5 : public IIPCaptureDriverEx4 {
public:
    virtual IIPVideoCaptureEx2* GetVideoCaptureEx2() = 0;  // 12
};

}  // namespace norvane::ipcapture
