/*
 * Verifies RTSP Authorization headers against one configured user, password and realm, and issues
 * the matching WWW-Authenticate challenges. Challenge records each Digest nonce it hands out in a
 * bounded list shared under the mutex. Check accepts a Digest response only if its nonce is still
 * in that list, so a client must be challenged before its Digest credentials can pass. Basic
 * credentials are compared in their Base64 form, and Digest responses are recomputed with
 * OpenSSL's MD5.
 */
#include "camsim/media/rtsp_auth.h"

#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace camsim {

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    // The digest is written as lowercase hex, two characters per byte, so an MD5 result is 32
    // characters.
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

std::string Base64Encode(const std::string& text) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Full 3-byte groups become four characters, and the one or two bytes left over are padded
    // with '=' below. For example, "ab" gives "YWI=".
    for (; i + 2 < text.size(); i += 3) {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(kAlphabet[(v >> s) & 63]);
    }
    if (i + 1 == text.size()) {
        const uint32_t v = uint8_t(text[i]) << 16;
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const uint32_t v = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8);
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::map<std::string, std::string> ParseDigestParameters(std::string_view text) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        // Separators between pairs are skipped; keys are lowercased and trimmed, and a repeated
        // key keeps its last value.
        while (at < text.size() && (text[at] == ' ' || text[at] == ',' || text[at] == '\t'))
            ++at;
        const size_t equals = text.find('=', at);
        if (equals == std::string_view::npos)
            break;
        std::string key = ToLower(Trim(text.substr(at, equals - at)));
        at = equals + 1;
        std::string value;
        if (at < text.size() && text[at] == '"') {
            const size_t close = text.find('"', at + 1);
            // An unterminated quoted value ends parsing, keeping the pairs read so far.
            if (close == std::string_view::npos)
                break;
            value = std::string(text.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            const size_t comma = text.find(',', at);
            const size_t stop = comma == std::string_view::npos ? text.size() : comma;
            value = Trim(text.substr(at, stop - at));
            at = stop;
        }
        out[key] = value;
    }
    return out;
}

RtspAuthenticator::RtspAuthenticator(AuthMode mode, std::string user, std::string password, std::string realm)
    : mode_(mode), user_(std::move(user)), password_(std::move(password)), realm_(std::move(realm)) {}

void RtspAuthenticator::SetNonceSource(std::function<std::string()> source) {
    std::lock_guard lock(mutex_);
    nonceSource_ = std::move(source);
}

bool RtspAuthenticator::Check(const RtspRequest& request) {
    if (mode_ == AuthMode::None)
        return true;
    const auto header = request.Header("Authorization");
    if (!header)
        return false;
    // The scheme name is compared case-insensitively. Without a space, the whole header is the
    // scheme and the credentials are empty.
    const size_t space = header->find(' ');
    const std::string scheme = ToLower(header->substr(0, space));
    const std::string rest = space == std::string::npos ? std::string{} : Trim(header->substr(space + 1));
    if (mode_ == AuthMode::Basic) {
        // The expected token is rebuilt from user:password, so the client's Base64 must match it
        // character for character.
        return scheme == "basic" && rest == Base64Encode(user_ + ":" + password_);
    }
    return scheme == "digest" && CheckDigest(rest, request.method);
}

bool RtspAuthenticator::KnownNonce(const std::string& nonce) const {
    return std::find(nonces_.begin(), nonces_.end(), nonce) != nonces_.end();
}

bool RtspAuthenticator::CheckDigest(const std::string& value, const std::string& method) {
    auto p = ParseDigestParameters(value);
    // Missing parameters read as empty strings through operator[], and an empty uri is refused.
    if (p["username"] != user_ || p["realm"] != realm_ || p["uri"].empty())
        return false;
    {
        std::lock_guard lock(mutex_);
        // Only nonces still among those most recently issued by Challenge are accepted.
        if (!KnownNonce(p["nonce"]))
            return false;
    }
    const std::string ha1 = Md5Hex(user_ + ":" + realm_ + ":" + password_);
    // The uri parameter, not the request line, enters HA2: some clients name the
    // aggregate URL there while setting up a track.
    const std::string ha2 = Md5Hex(method + ":" + p["uri"]);
    std::string expected;
    if (!p["qop"].empty()) {
        // With qop present, the response covers the nonce, nc, cnonce and the literal qop auth,
        // and it is accepted only in DigestQop mode.
        if (mode_ != AuthMode::DigestQop || p["qop"] != "auth" || p["nc"].empty() || p["cnonce"].empty())
            return false;
        expected = Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    } else {
        if (mode_ == AuthMode::DigestQop && requireQop_)
            return false;
        expected = Md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2);
    }
    // Clients may send the hex response in upper case, so it is lowercased before comparing.
    return ToLower(p["response"]) == expected;
}

std::string RtspAuthenticator::Challenge() {
    if (mode_ == AuthMode::Basic)
        return "WWW-Authenticate: Basic realm=\"" + realm_ + "\"\r\n";
    std::string nonce;
    {
        std::lock_guard lock(mutex_);
        // The injected source is called while the mutex is held, so it must not call back into
        // this authenticator.
        if (nonceSource_) {
            nonce = nonceSource_();
        } else {
            static thread_local std::mt19937_64 random{std::random_device{}()};
            // Without a source, a per-thread random number plus a shared counter is hashed into a
            // 32-character hex nonce.
            nonce = Md5Hex(std::to_string(random()) + ":" + std::to_string(++nonceCounter_));
        }
        nonces_.push_back(nonce);
        constexpr size_t kRememberedNonces = 64;
        // Once 64 nonces are stored, each new one pushes out the oldest, which then stops
        // validating.
        while (nonces_.size() > kRememberedNonces)
            nonces_.pop_front();
    }
    std::string line = "WWW-Authenticate: Digest realm=\"" + realm_ + "\", nonce=\"" + nonce + "\"";
    if (mode_ == AuthMode::DigestQop)
        line += ", qop=\"auth\", algorithm=MD5";
    return line + "\r\n";
}

}  // namespace camsim
