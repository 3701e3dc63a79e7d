#include "media/rtsp_request.h"

#include "media/base64.h"
#include "media/md5.h"
#include "media/rtsp_text.h"

namespace norvane::rtsp_request {

const char* MethodName(std::uint32_t method) {
    switch (method) {
        case 1:
            return "DESCRIBE";
        case 2:
            return "SETUP";
        case 3:
            return "PLAY";
        case 4:
            return "TEARDOWN";
        case 5:
            return "OPTIONS";
        default:
            return "";
    }
}

std::optional<std::string> StreamPath(const std::string& url) {
    if (rtsp_text::HasControlCharacter(url))
        return std::nullopt;
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? std::string() : url.substr(slash);
}

std::string BaseUrl(const std::string& contentBase, const std::string& host, std::uint16_t port,
                    const std::string& path) {
    if (!contentBase.empty())
        return contentBase;
    std::string url = "rtsp://" + host + ":" + std::to_string(port) + "/";
    const std::size_t start = path.find_first_not_of('/');
    if (start != std::string::npos)
        url += path.substr(start);
    return url;
}

std::string TrackUrl(const std::string& baseUrl, const std::string& control) {
    if (control.find("://") != std::string::npos)
        return control;
    if (baseUrl.empty() || control.empty())
        return baseUrl;
    std::string url = baseUrl;
    if (url.back() == '/')
        url.pop_back();
    if (control.front() != '/')
        url += '/';
    return url + control;
}

std::string TransportLine(const std::string& sdpProfile, std::uint32_t transport, std::uint16_t clientRtpPort,
                          std::uint16_t clientRtcpPort) {
    std::string profile = sdpProfile;
    if (profile.empty() || profile == "RTP/AVP")
        profile = transport == 0 ? "RTP/AVP/UDP" : "RTP/AVP/TCP";
    std::string line = "Transport: " + profile + ";unicast";
    if (transport == 0 || transport == 1) {
        line += ";client_port=" + std::to_string(clientRtpPort) + "-" + std::to_string(clientRtcpPort);
    }
    return line + "\r\n";
}

std::string BasicAuthorizationLine(const std::string& user, const std::string& password) {
    const std::string credentials = user + ":" + password;
    if (credentials.size() > kMaxBasicCredentialBytes)
        return {};
    return "Authorization: Basic " + Base64Encode(credentials) + "\r\n";
}

std::string DigestAuthorizationLine(const char* methodName, const std::string& uri, const std::string& user,
                                    const std::string& password, const std::string& realm, const std::string& nonce) {
    if (realm.empty() || nonce.empty() || user.empty() || password.empty() || uri.empty())
        return {};
    const std::string ha1 = CMd5::HexHash(user + ":" + realm + ":" + password);
    const std::string ha2 = CMd5::HexHash(std::string(methodName) + ":" + uri);
    const std::string response = CMd5::HexHash(ha1 + ":" + nonce + ":" + ha2);
    return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
           uri + "\", response=\"" + response + "\"\r\n";
}

}  // namespace norvane::rtsp_request
