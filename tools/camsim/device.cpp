#include "camsim/device.h"

#include "camsim/tree_builder.h"

namespace camsim {

// Placeholder until the HTTP side lands: the types exist so that the
// unique_ptr members can be destroyed here.
class HttpServer {};
class DeviceHandlers {};

Device::Device(Profile profile, DeviceOptions options)
    : profile_(std::move(profile)),
      options_(std::move(options)),
      auth_(options_.auth.value_or(profile_.credentials.mode)),
      user_(options_.user.value_or(profile_.credentials.user)),
      password_(options_.password.value_or(profile_.credentials.password)) {
  BuildTree();
}

Device::~Device() { Stop(); }

void Device::BuildTree() { BuildParameterTree(profile_, rtspPort_, tree_); }

bool Device::Start(std::string* error) {
  std::lock_guard lock(stateMutex_);
  if (running_) return true;
  if (!StartInterfaces(error)) return false;
  running_ = true;
  return true;
}

void Device::Stop() {
  {
    std::lock_guard lock(stateMutex_);
    if (!running_) return;
    running_ = false;
  }
  if (restartThread_.joinable()) restartThread_.join();
  StopInterfaces();
}

bool Device::IsRunning() const {
  std::lock_guard lock(stateMutex_);
  return running_;
}

bool Device::StartInterfaces(std::string*) {
  // ---- media side (camsim-media): start the media server here, then SetRtspPort(its port).
  return true;
}

void Device::StopInterfaces() {
  // ---- media side (camsim-media): stop the media server here.
}

void Device::Restart() {}

bool Device::WaitRestarted(std::chrono::milliseconds) const { return true; }

std::string Device::HttpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

void Device::SetRtspPort(std::uint16_t port) {
  rtspPort_ = port;
  const std::string text = std::to_string(port);
  for (const Parameter& parameter : tree_.All()) {
    if (parameter.name.rfind("Server.RTSP.", 0) != 0) continue;
    if (parameter.name.size() > 5 && parameter.name.compare(parameter.name.size() - 5, 5, ".port") == 0 &&
        parameter.name.find(".RTP") == std::string::npos) {
      tree_.Set(parameter.name, text);
    } else if (parameter.name.compare(parameter.name.size() - 4, 4, ".url") == 0) {
      const std::string& url = parameter.value;
      const std::size_t hostEnd = url.find('/', 7);
      if (hostEnd != std::string::npos) tree_.Set(parameter.name, "rtsp://127.0.0.1:" + text + url.substr(hostEnd));
    }
  }
}

bool Device::SetDigitalInput(unsigned index, bool closed) {
  return tree_.Set("DIDO.DI.Ch" + std::to_string(index) + ".trig", closed ? "close" : "open");
}

std::optional<bool> Device::DigitalOutput(unsigned index) const {
  auto value = tree_.Get("DIDO.DO.Ch" + std::to_string(index) + ".trig");
  if (!value) return std::nullopt;
  return *value == "on";
}

std::vector<PtzRecord> Device::PtzCommands() const {
  std::lock_guard lock(ptzMutex_);
  return ptz_;
}

void Device::ClearPtzCommands() {
  std::lock_guard lock(ptzMutex_);
  ptz_.clear();
}

void Device::RecordPtz(PtzRecord record) {
  std::lock_guard lock(ptzMutex_);
  if (ptz_.size() >= 10000) ptz_.erase(ptz_.begin());
  ptz_.push_back(std::move(record));
}

std::chrono::system_clock::time_point Device::DeviceTime() const {
  return std::chrono::system_clock::now() + std::chrono::seconds(clockOffsetSeconds_.load());
}

void Device::SetClockOffset(std::chrono::seconds offset) { clockOffsetSeconds_ = offset.count(); }

std::chrono::seconds Device::ClockOffset() const { return std::chrono::seconds(clockOffsetSeconds_.load()); }

}  // namespace camsim
