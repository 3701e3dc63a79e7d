/*
 * Checks HTTP credentials against one configured user, password and realm in Basic, Digest or
 * Digest-with-qop mode, and builds the matching WWW-Authenticate value. Challenge issues nonces
 * through NewNonce into a bounded table, and CheckDigest looks them up there, so a Digest answer
 * can only succeed for a nonce this object handed out and still holds. In qop mode the table also
 * keeps the highest nc accepted for each nonce, so a count cannot be used twice. Check reads the
 * Authorization header and dispatches by scheme; the mode and the credential fault can then
 * override the result. The nonce table and the nonce source are shared under mutex_.
 */
#include "camsim/authenticator.h"

#include <cctype>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace camsim {
namespace {

// Cap on remembered nonces; past it the oldest are dropped, and an answer to a dropped nonce is
// reported stale.
constexpr std::size_t kMaxNonces = 1024;

// Lower-cases byte by byte; the unsigned char cast keeps tolower defined for bytes above 127.
std::string Lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Two lowercase hex digits per byte, high nibble first: byte 0x3A gives "3a". The lowercase form
// matters because CheckDigest lower-cases the client's response before comparing it.
std::string Hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 15]);
    }
    return text;
}

// Rejects empty input, lengths that are not a multiple of four and input over 4096 characters, so
// at most 3072 bytes are decoded.
bool DecodeBase64(std::string_view text, std::string& out) {
    out.clear();
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096)
        return false;
    // EVP_DecodeBlock writes three bytes per four-character group; the extra byte is headroom.
    std::string buffer(text.size() / 4 * 3 + 1, '\0');
    const int decoded =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buffer.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (decoded < 0)
        return false;
    std::size_t size = static_cast<std::size_t>(decoded);
    // EVP_DecodeBlock counts padding as output bytes, so each trailing '=' removes one: an
    // 8-character input ending in "==" reports 6 bytes and keeps 4.
    if (text.back() == '=')
        --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --size;
    out.assign(buffer.data(), size);
    return true;
}

// Returns the first pair with this name, so a duplicated key resolves to its first value. Keys are
// stored lower-cased by ParseAuthParameters, so callers pass lowercase keys. The pointer is into
// list and is valid only while list is unchanged.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& list, const char* key) {
    for (const auto& [name, value] : list) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

}  // namespace

// Gives the MD5 digest as 32 lowercase hex characters, the form in which Digest hashes are chained
// and compared.
std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return Hex(digest, size);
}

// Uses a single cursor i. A key of letters, digits, '-' or '_' is lower-cased, then comes '=' with
// optional blanks, then either a quoted value (a backslash takes the next character literally) or
// a bare token that ends at a comma or blank. Example: `Nc=00000001, username="a\"b"` yields
// ("nc", "00000001") and ("username", `a"b`). A missing '=', an empty bare value or an unclosed
// quote fails the whole list.
bool ParseAuthParameters(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    while (true) {
        skipSpace();
        // Reached at the start or after a comma: blank text fails, while "a=1," still succeeds
        // with one pair.
        if (i >= text.size())
            return !out.empty();
        const std::size_t keyStart = i;
        while (i < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '_'))
            ++i;
        if (i == keyStart)
            return false;
        std::string key = Lower(text.substr(keyStart, i - keyStart));
        skipSpace();
        if (i >= text.size() || text[i] != '=')
            return false;
        ++i;
        skipSpace();
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c == '\\' && i < text.size()) {
                    value.push_back(text[i++]);
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value.push_back(c);
                }
            }
            if (!closed)
                return false;
        } else {
            const std::size_t valueStart = i;
            while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t')
                ++i;
            value = std::string(text.substr(valueStart, i - valueStart));
            if (value.empty())
                return false;
        }
        // A 33rd pair makes the whole list malformed rather than being dropped.
        if (out.size() >= 32)
            return false;
        out.emplace_back(std::move(key), std::move(value));
        skipSpace();
        if (i >= text.size())
            return true;
        if (text[i] != ',')
            return false;
        ++i;
    }
}

Authenticator::Authenticator(AuthMode mode, std::string user, std::string password, std::string realm)
    : mode_(mode), user_(std::move(user)), password_(std::move(password)), realm_(std::move(realm)) {}

// An empty function sends NewNonce back to its random 16-byte nonces.
void Authenticator::SetNonceSource(std::function<std::string()> source) {
    std::lock_guard lock(mutex_);
    nonceSource_ = std::move(source);
}

// Callers hold mutex_.
std::string Authenticator::NewNonce() {
    std::string nonce;
    if (nonceSource_) {
        nonce = nonceSource_();
    } else {
        unsigned char random[16];
        RAND_bytes(random, sizeof random);
        nonce = Hex(random, sizeof random);
    }
    // A nonce the source repeats is not queued again and keeps its nc mark, so nonceOrder_ and
    // nonces_ stay one-to-one.
    if (nonces_.emplace(nonce, 0).second)
        nonceOrder_.push_back(nonce);
    // Evicts in order of first issue.
    while (nonceOrder_.size() > kMaxNonces) {
        nonces_.erase(nonceOrder_.front());
        nonceOrder_.pop_front();
    }
    return nonce;
}

std::string Authenticator::Challenge(bool stale) {
    // Basic needs no nonce, so it returns without taking the lock.
    if (mode_ == AuthMode::Basic)
        return "Basic realm=\"" + realm_ + "\"";
    std::lock_guard lock(mutex_);
    // Every Digest challenge issues a new nonce, so each 401 adds a table entry.
    std::string header = "Digest realm=\"" + realm_ + "\", nonce=\"" + NewNonce() + "\", algorithm=MD5";
    if (mode_ == AuthMode::DigestQop)
        header += ", qop=\"auth\"";
    if (stale)
        header += ", stale=true";
    return header;
}

AuthCheck Authenticator::Check(const HttpRequest& request, CredentialFault fault) {
    AuthCheck check;
    const auto header = request.Header("Authorization");
    // With no header the value is empty. The scheme is the lower-cased text before the first
    // space, and the credentials are the rest, or empty when there is no space.
    std::string_view value = header ? std::string_view(*header) : std::string_view();
    const std::size_t space = value.find(' ');
    const std::string scheme = Lower(value.substr(0, space));
    const std::string_view credentials = space == std::string_view::npos ? std::string_view() : value.substr(space + 1);
    if (!header) {
        check.scheme = "none";
    } else if (scheme == "basic") {
        check = CheckBasic(credentials, fault);
    } else if (scheme == "digest") {
        check = CheckDigest(request, credentials, fault);
    } else {
        check.scheme = "other";
    }
    // Mode None authorizes everything. RejectAll denies even correct credentials. AcceptAny
    // authorizes any request that carried a header, including an "other" scheme. Otherwise the
    // scheme check's result stands.
    if (mode_ == AuthMode::None) {
        check.authorized = true;
    } else if (fault == CredentialFault::RejectAll) {
        check.authorized = false;
    } else if (fault == CredentialFault::AcceptAny && check.scheme != "none") {
        check.authorized = true;
    }
    // A device set to Digest does not take Basic credentials, and the reverse.
    if (check.authorized && mode_ == AuthMode::Basic && check.scheme == "digest")
        check.authorized = false;
    if (check.authorized && (mode_ == AuthMode::Digest || mode_ == AuthMode::DigestQop) && check.scheme == "basic") {
        check.authorized = false;
    }
    return check;
}

// The fault argument is unused here; Check applies faults. The split is at the first colon, so the
// password may contain colons.
AuthCheck Authenticator::CheckBasic(std::string_view credentials, CredentialFault) const {
    AuthCheck check;
    check.scheme = "basic";
    std::string decoded;
    if (!DecodeBase64(credentials, decoded))
        return check;
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return check;
    check.authorized = decoded.substr(0, colon) == user_ && decoded.substr(colon + 1) == password_;
    return check;
}

// Fails without setting stale unless all of these hold: username, realm, nonce, uri and response
// are present; algorithm, if given, is MD5 in any case; and realm and uri equal ours and the
// request target exactly.
AuthCheck Authenticator::CheckDigest(const HttpRequest& request, std::string_view credentials, CredentialFault fault) {
    AuthCheck check;
    check.scheme = "digest";
    std::vector<std::pair<std::string, std::string>> parameters;
    if (!ParseAuthParameters(credentials, parameters))
        return check;
    const std::string* username = Find(parameters, "username");
    const std::string* realm = Find(parameters, "realm");
    const std::string* nonce = Find(parameters, "nonce");
    const std::string* uri = Find(parameters, "uri");
    const std::string* response = Find(parameters, "response");
    const std::string* algorithm = Find(parameters, "algorithm");
    const std::string* qop = Find(parameters, "qop");
    const std::string* nc = Find(parameters, "nc");
    const std::string* cnonce = Find(parameters, "cnonce");
    if (!username || !realm || !nonce || !uri || !response)
        return check;
    if (algorithm && Lower(*algorithm) != "md5")
        return check;
    if (*realm != realm_ || *uri != request.target)
        return check;

    // Locked because Challenge may be adding nonces meanwhile, and the nc mark is updated below.
    std::lock_guard lock(mutex_);
    auto known = nonces_.find(*nonce);
    // For a nonce never issued or already evicted, or under the StaleNonce fault, the credentials
    // are not checked at all; only stale is set, the case Challenge(true) reports.
    if (known == nonces_.end() || fault == CredentialFault::StaleNonce) {
        check.stale = true;
        return check;
    }
    // HA1 takes the client's username and our realm, which equals the client's by now. A wrong
    // username only fails the final comparison.
    const std::string ha1 = Md5Hex(*username + ":" + realm_ + ":" + password_);
    const std::string ha2 = Md5Hex(request.method + ":" + *uri);
    std::string expected;
    if (mode_ == AuthMode::DigestQop) {
        // Offered qop=auth: an answer without it is a client that ignored the challenge.
        if (!qop || *qop != "auth" || !nc || !cnonce || nc->size() != 8)
            return check;
        // nc must be exactly 8 hex characters and exceed the last accepted count for this nonce.
        // After 00000002 is accepted, 00000002 fails and 00000005 passes, since gaps are allowed.
        std::uint32_t count = 0;
        if (std::sscanf(nc->c_str(), "%8x", &count) != 1 || count <= known->second)
            return check;
        expected = Md5Hex(ha1 + ":" + *nonce + ":" + *nc + ":" + *cnonce + ":auth:" + ha2);
        // The mark moves only on a matching answer, so a wrong response does not use up counts.
        if (expected == Lower(*response) && *username == user_)
            known->second = count;
    } else {
        // In plain Digest mode, an answer that carries qop is refused.
        if (qop)
            return check;
        expected = Md5Hex(ha1 + ":" + *nonce + ":" + ha2);
    }
    // The response is lower-cased because Md5Hex produces lowercase hex.
    check.authorized = *username == user_ && expected == Lower(*response);
    return check;
}

}  // namespace camsim
