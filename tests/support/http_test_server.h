/*
 * Runs an httplib server on a background thread that sends every GET and POST through one
 * dispatcher. The dispatcher records the request, checks its Authorization header against the set
 * credentials and offered challenges, answers 401 with every offered challenge when that fails,
 * and otherwise runs the handler registered for the exact path or answers 404. The Reply helpers
 * register handlers built on content providers that shape the body; the stalled and silent ones
 * block on a condition variable that Release or the destructor wakes. One mutex guards routes,
 * credentials, the request record and the release flags, while handlers themselves run outside it.
 */
#pragma once
// A small HTTP/HTTPS server on 127.0.0.1 for tests of HTTP clients: canned
// replies per path, Basic and Digest (RFC 2617 and qop=auth) checking with
// the challenges offered in a chosen order, slow, stalled and truncated
// bodies, and a record of every request it saw. Its Digest and Base64 come
// from OpenSSL, so it checks a client without sharing the client's code.

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fennocap::test {

// target keeps the query string as sent, while path is the part routes are matched on.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string authorization;
    std::string body;
};

enum class Challenge { Basic, DigestRfc2617, DigestQopAuth };

// Lower-case hex of the MD5 digest, high nibble first; MD5's 16 bytes give a 32-character string.
inline std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

inline std::string Base64(const std::string& text) {
    // EVP_EncodeBlock writes four padded characters per three input bytes plus a terminating NUL,
    // hence the extra byte. For "admin:pass" (10 bytes) the buffer holds 4*4+1 = 17, 16 characters
    // are written, and the resize drops the NUL.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// A self-signed certificate and key for 127.0.0.1, made with the openssl tool
// into a temporary directory that lives as long as this object.
class SelfSignedCertificate {
public:
    // mkdtemp rewrites the XXXXXX in place; if it fails, directory_ stays empty, Ok() stays false
    // and the destructor removes nothing. Ok() is true only when the openssl command exits with
    // status 0.
    SelfSignedCertificate() {
        char pattern[] = "/tmp/fennocap-cert-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        directory_ = pattern;
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " +
                                    KeyPath() + " -out " + CertificatePath() + " >/dev/null 2>&1";
        ok_ = std::system(command.c_str()) == 0;
    }
    // The key and certificate go first, since the directory can only be removed once it is empty.
    ~SelfSignedCertificate() {
        if (!directory_.empty()) {
            std::remove(KeyPath().c_str());
            std::remove(CertificatePath().c_str());
            std::remove(directory_.c_str());
        }
    }
    bool Ok() const { return ok_; }
    std::string KeyPath() const { return directory_ + "/key.pem"; }
    std::string CertificatePath() const { return directory_ + "/cert.pem"; }

private:
    std::string directory_;
    bool ok_ = false;
};

class HttpTestServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // port 0 picks a free port. With a certificate the server speaks TLS only.
    explicit HttpTestServer(int port = 0, const SelfSignedCertificate* certificate = nullptr) {
        // A certificate selects httplib's SSLServer, so plain HTTP clients cannot talk to this
        // instance.
        if (certificate != nullptr) {
            server_ = std::make_unique<httplib::SSLServer>(certificate->CertificatePath().c_str(),
                                                           certificate->KeyPath().c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        // A server that cannot start (for example an unloadable certificate) keeps port_ at 0, so
        // Listening() is false and no thread is started.
        if (!server_->is_valid()) {
            return;
        }
        server_->set_keep_alive_max_count(100);
        // Every GET and POST path matches ".*", so routing and authentication are decided in
        // Dispatch rather than by httplib; other methods are not handled here.
        const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
            Dispatch(request, response);
        };
        server_->Get(".*", dispatch);
        server_->Post(".*", dispatch);
        // bind_to_any_port returns the chosen port or a negative value, and bind_to_port returns a
        // bool; both kinds of failure end with port_ at 0.
        if (port == 0) {
            port_ = server_->bind_to_any_port("127.0.0.1");
        } else if (server_->bind_to_port("127.0.0.1", port)) {
            port_ = port;
        }
        if (port_ <= 0) {
            port_ = 0;
            return;
        }
        // Waits up to 200 * 5 ms = 1 s for the listener to run, so a client connecting right after
        // construction is not refused.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 200 && !server_->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // stopping_ is set and waiters woken before stop(), so handlers blocked in WaitForRelease
    // return at once instead of holding up the join for their full limit.
    ~HttpTestServer() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    bool Listening() const { return port_ != 0; }
    uint16_t Port() const { return static_cast<uint16_t>(port_); }

    // Credentials to accept and the challenges to offer, in header order.
    // The first challenge is what a 401 reply names first.
    void RequireCredentials(std::string user, std::string password, std::vector<Challenge> offers) {
        // An empty offers list turns checking off: Authorised then accepts every request.
        std::lock_guard<std::mutex> guard(mutex_);
        user_ = std::move(user);
        password_ = std::move(password);
        offers_ = std::move(offers);
    }

    void Route(const std::string& path, Handler handler) {
        std::lock_guard<std::mutex> guard(mutex_);
        routes_[path] = std::move(handler);
    }

    // A 204 reply is sent with no body; every other status carries the text.
    void ReplyText(const std::string& path, int status, std::string body) {
        Route(path, [status, body](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            if (status != 204) {
                response.set_content(body, "text/plain");
            }
        });
    }

    // `total` bytes of `fill`, sent in chunked encoding (no Content-Length).
    void ReplyUnsized(const std::string& path, size_t total, char fill = 'a') {
        // The provider is called with the running offset and writes blocks of at most 16384 bytes;
        // for total 40000 it sends 16384, 16384 and 7232, then signals done. A failed write
        // returns false and ends the reply.
        Route(path, [total, fill](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [total, fill](size_t offset, httplib::DataSink& sink) {
                if (offset >= total) {
                    sink.done();
                    return true;
                }
                const std::string block(std::min<size_t>(16384, total - offset), fill);
                return sink.write(block.data(), block.size());
            });
        });
    }

    // Declares `declared` bytes, sends `sent` of them, then drops the connection.
    void ReplyTruncated(const std::string& path, size_t declared, size_t sent) {
        // Up to `sent` bytes are written, then false ends the reply short of the declared
        // Content-Length. With declared 100 and sent 40, one call writes 40 'b' bytes and the next
        // call, at offset 40, returns false.
        Route(path, [declared, sent](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(declared, "text/plain",
                                          [sent](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset >= sent) {
                                                  return false;
                                              }
                                              const std::string block(sent - offset, 'b');
                                              return sink.write(block.data(), block.size());
                                          });
        });
    }

    // Declares the body's length, sends `head` bytes, then goes silent until
    // released or stopped (at most `limit`).
    void ReplyStalledBody(const std::string& path, std::string body, size_t head, std::chrono::milliseconds limit) {
        // The first call writes the head; the next call blocks in WaitForRelease and then writes
        // the rest. With a 10-byte body and head 4, offset 0 sends 4 bytes and offset 4 waits,
        // then sends the other 6.
        Route(path, [this, body, head, limit](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(body.size(), "text/plain",
                                          [this, body, head, limit](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset < head) {
                                                  return sink.write(body.data() + offset, head - offset);
                                              }
                                              WaitForRelease(limit);
                                              return sink.write(body.data() + offset, body.size() - offset);
                                          });
        });
    }

    // Reads the request, then says nothing until released or stopped (at most
    // `limit`), then answers 200 "late".
    void ReplySilent(const std::string& path, std::chrono::milliseconds limit) {
        // The wait happens inside the handler before any reply is set, so the client has no status
        // line until the wait ends.
        Route(path, [this, limit](const httplib::Request&, httplib::Response& response) {
            WaitForRelease(limit);
            response.set_content("late", "text/plain");
        });
    }

    // Sends `body` one piece every `interval`.
    void ReplyTrickle(const std::string& path, std::string body, size_t piece, std::chrono::milliseconds interval) {
        // Each call sleeps first, then writes at most `piece` bytes; a 10-byte body with piece 4
        // goes out as 4, 4 and 2 bytes, each after one interval.
        Route(path, [body, piece, interval](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(body.size(), "text/plain",
                                          [body, piece, interval](size_t offset, size_t, httplib::DataSink& sink) {
                                              std::this_thread::sleep_for(interval);
                                              const size_t count = std::min(piece, body.size() - offset);
                                              return sink.write(body.data() + offset, count);
                                          });
        });
    }

    // released_ is never cleared again, so after one Release every later stalled or silent reply
    // returns without waiting.
    void Release() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }

    // A copy is returned under the lock, so a test may read it while requests still arrive.
    std::vector<RecordedRequest> Requests() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }
    void ClearRequests() {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.clear();
    }

    // Every challenge offers these values and every Digest answer must repeat them; an answer
    // carrying any other realm or nonce is rejected.
    static constexpr const char* kRealm = "camera";
    static constexpr const char* kNonce = "7f1de29e6da19d22b51c68001e7e0e54";

private:
    // The predicate covers spurious wake-ups; the call returns once released_ or stopping_ is set,
    // or when `limit` runs out.
    void WaitForRelease(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, limit, [this] { return released_ || stopping_; });
    }

    // Parsing starts after the first space, skipping the scheme name, then reads name=value pairs
    // separated by commas and spaces. A quoted value ends at the next quote with no escape
    // handling; an unquoted one ends at the next comma or the end. For `Digest username="admin",
    // nc=00000001` the map holds username=admin and nc=00000001. A header without a space gives an
    // empty map, and a repeated name keeps its last value.
    static std::map<std::string, std::string> DigestParameters(const std::string& header) {
        std::map<std::string, std::string> parameters;
        size_t i = header.find(' ');
        while (i != std::string::npos && i < header.size()) {
            while (i < header.size() && (header[i] == ' ' || header[i] == ',')) {
                ++i;
            }
            const size_t equals = header.find('=', i);
            if (equals == std::string::npos) {
                break;
            }
            const std::string name = header.substr(i, equals - i);
            std::string value;
            i = equals + 1;
            if (i < header.size() && header[i] == '"') {
                const size_t close = header.find('"', i + 1);
                if (close == std::string::npos) {
                    break;
                }
                value = header.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                const size_t comma = header.find(',', i);
                value = header.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
                i = comma;
            }
            parameters[name] = value;
        }
        return parameters;
    }

    // Caller holds mutex_.
    bool Authorised(const httplib::Request& request, const std::string& authorization) const {
        if (offers_.empty()) {
            return true;
        }
        // The offers are tried in turn and any one that matches accepts the request; Basic needs
        // the whole header to equal the expected text exactly.
        for (const Challenge offer : offers_) {
            if (offer == Challenge::Basic) {
                if (authorization == "Basic " + Base64(user_ + ":" + password_)) {
                    return true;
                }
                continue;
            }
            if (authorization.rfind("Digest ", 0) != 0) {
                continue;
            }
            auto parameters = DigestParameters(authorization);
            // operator[] yields an empty string for an absent key, so a missing username, realm or
            // nonce fails these comparisons.
            if (parameters["username"] != user_ || parameters["realm"] != kRealm || parameters["nonce"] != kNonce) {
                continue;
            }
            // HA2 uses the uri parameter as sent in the header, not the request's target, so the
            // two are not compared.
            const std::string ha1 = Md5Hex(user_ + ":" + kRealm + ":" + password_);
            const std::string ha2 = Md5Hex(request.method + ":" + parameters["uri"]);
            std::string expected;
            // With qop=auth the expected response is MD5(HA1:nonce:nc:cnonce:auth:HA2), with nc
            // and cnonce taken as the client sent them; the plain RFC 2617 form rejects any answer
            // that carries a qop parameter.
            if (offer == Challenge::DigestQopAuth) {
                if (parameters["qop"] != "auth") {
                    continue;
                }
                expected =
                    Md5Hex(ha1 + ":" + kNonce + ":" + parameters["nc"] + ":" + parameters["cnonce"] + ":auth:" + ha2);
            } else {
                if (parameters.count("qop") != 0) {
                    continue;
                }
                expected = Md5Hex(ha1 + ":" + kNonce + ":" + ha2);
            }
            if (parameters["response"] == expected) {
                return true;
            }
        }
        return false;
    }

    // Every request is recorded before the check, so rejected attempts and their 401 challenges
    // also appear in Requests().
    void Dispatch(const httplib::Request& request, httplib::Response& response) {
        Handler handler;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const std::string authorization = request.get_header_value("Authorization");
            requests_.push_back(
                RecordedRequest{request.method, request.target, request.path, authorization, request.body});
            if (!Authorised(request, authorization)) {
                response.status = 401;
                // One WWW-Authenticate header is added per offer, in offers_ order, so the first
                // offer is the first challenge a client reads.
                for (const Challenge offer : offers_) {
                    switch (offer) {
                        case Challenge::Basic:
                            response.set_header("WWW-Authenticate", std::string("Basic realm=\"") + kRealm + "\"");
                            break;
                        case Challenge::DigestRfc2617:
                            response.set_header("WWW-Authenticate", std::string("Digest realm=\"") + kRealm +
                                                                        "\", nonce=\"" + kNonce + "\", algorithm=MD5");
                            break;
                        case Challenge::DigestQopAuth:
                            response.set_header("WWW-Authenticate", std::string("Digest realm=\"") + kRealm +
                                                                        "\", qop=\"auth\", nonce=\"" + kNonce +
                                                                        "\", algorithm=MD5");
                            break;
                    }
                }
                response.set_content("unauthorised", "text/plain");
                return;
            }
            // Only an exact path match finds a handler; the query plays no part, since
            // request.path excludes it.
            auto found = routes_.find(request.path);
            if (found != routes_.end()) {
                handler = found->second;
            }
        }
        // The handler, copied under the lock, runs after the lock is released: stalled and silent
        // handlers relock mutex_ in WaitForRelease, and other requests and Route calls can proceed
        // meanwhile.
        if (!handler) {
            response.status = 404;
            return;
        }
        handler(request, response);
    }

    // Held as the base type so either the plain or the TLS server fits here.
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    // Guards every field from here down; wake_ waits on this same mutex.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    bool stopping_ = false;
    std::string user_;
    std::string password_;
    std::vector<Challenge> offers_;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace fennocap::test
