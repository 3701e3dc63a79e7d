#pragma once
// The objects the driver owns or builds whose classes arrive with later
// work: digital I/O, PTZ, audio, video channels, edge storage and the time
// provider. Each maker answers none until its class exists; the issue that
// brings the class fills in the maker's body in collaborators.cpp and sets
// its "available" flag, and the driver object needs no other change.

#include <cstdint>
#include <memory>

#include "base/channel_interfaces.h"
#include "base/idriver.h"
#include "fennocap/audio.h"
#include "fennocap/io_api.h"
#include "fennocap/ptz.h"

namespace norvane {

// While false, a creator that finds no object still succeeds (the getter
// answers none), so that Open works before the class exists.
inline constexpr bool kDigitalIOAvailable = true;
inline constexpr bool kPTZHandlerAvailable = true;
inline constexpr bool kAudioObjectsAvailable = true;

// Shared with their own threads (a thread given up on at its stop limit keeps
// the object alive until it has left); letting go of the driver's share
// stops the threads first.
std::shared_ptr<ipcapture::ICaptureIOApi> MakeDigitalIO(IDriver& driver);
std::shared_ptr<ipcapture::IIPPTZDriverEx> MakePTZHandler(IDriver& driver, uint32_t channelCount);

// The channel count of an audio description ("Count=%u; IsStereo=%u"); 0 for
// none or anything else.
uint32_t AudioChannelCount(const char* description);
std::unique_ptr<ipcapture::IIPAudioCapture2> MakeAudioCapture(IAudioChannelCreator& creator, uint32_t channels);
std::unique_ptr<ipcapture::IIPAudioSender> MakeAudioSender(IAudioChannelCreator& creator, uint32_t channels);

// Streaming mode 0: the unicast RTSP channel of `codec` (1 MJPEG, 2 MPEG-4,
// 3 H.264); none for any other codec.
ICameraChannel* MakeUnicastVideoChannel(IDriver& driver, uint32_t codec, uint32_t channelIndex,
                                        ipcapture::IVideoCaptureSink* sink);
// Streaming modes 1 and 2 (codec 0 for mode 2).
ICameraChannel* MakeMulticastVideoChannel(IDriver& driver, uint32_t codec, uint32_t channelIndex,
                                          ipcapture::IVideoCaptureSink* sink);
IEdgeStorageHandler* MakeEdgeStorageHandler(IDriver& driver, uint32_t queueLimit);
IAudioInputChannel* MakeAudioInputChannel(IDriver& driver, uint32_t streamingMode, uint32_t channelId,
                                          uint32_t deviceInput, ipcapture::IAudioCaptureSink* sink, uint32_t hostValue);
IAudioOutputChannel* MakeAudioOutputChannel(IDriver& driver, uint32_t channelId, uint32_t deviceOutput,
                                            ipcapture::IAudioSendSink* sink, ipcapture::IAudioFormatList* formats);

// Registration of a device with the process-wide time provider; the removal
// destroys the provider with its last device.
void RegisterWithTimeProvider(IDriver& driver);
void RemoveFromTimeProvider(IDriver& driver);

}  // namespace norvane
