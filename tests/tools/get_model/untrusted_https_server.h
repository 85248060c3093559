// An https server on 127.0.0.1 whose certificate, made up at start, no
// authority signed: a client that checks certificates must refuse it.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace nllb::testing {

// Answers GET requests for any path with the same few bytes and counts those that reach the
// handler; a client that breaks off the handshake over the certificate leaves the count at 0. The
// constructor writes the credentials, loads them, sets the handler, binds a port and starts the
// listening thread, in that order; the destructor stops and joins that thread.
class UntrustedHttpsServer {
public:
    // Both paths are opened only inside the server's constructor, after make_credentials has
    // written the files, whichever argument is evaluated first.
    UntrustedHttpsServer() : server_(make_credentials(files_).first.c_str(), (files_ / "key.pem").c_str()) {
        if (!server_.is_valid()) throw std::runtime_error("the https server did not start");
        server_.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& response) {
            ++requests_;
            response.set_content("not a model", "application/octet-stream");
        });
        // Bound before the thread starts, so url() has its port as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~UntrustedHttpsServer() {
        server_.stop();
        // Destroying a thread still joinable would end the program, and this one uses server_.
        thread_.join();
    }
    // The handler and the thread hold this, which a copy would not change.
    UntrustedHttpsServer(const UntrustedHttpsServer&) = delete;
    UntrustedHttpsServer& operator=(const UntrustedHttpsServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }

private:
    // Writes a self-signed certificate for 127.0.0.1 and its key; returns the
    // certificate's path.
    static std::pair<std::string, std::string> make_credentials(const TempDir& files) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        // Versions are encoded from zero: 2 means X.509 v3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                   -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        // The signature covers the fields set above, so it comes last.
        X509_sign(certificate, key, EVP_sha256());
        const std::string certificate_path = (files / "certificate.pem").string();
        const std::string key_path = (files / "key.pem").string();
        std::FILE* out = std::fopen(certificate_path.c_str(), "w");
        PEM_write_X509(out, certificate);
        std::fclose(out);
        out = std::fopen(key_path.c_str(), "w");
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        X509_free(certificate);
        EVP_PKEY_free(key);
        return {certificate_path, key_path};
    }

    TempDir files_;  // before server_, which reads them when it is made
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the handler runs on the server's threads while a test reads the count.
    std::atomic<int> requests_{0};
};

}  // namespace nllb::testing
