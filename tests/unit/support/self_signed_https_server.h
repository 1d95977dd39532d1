/*
 * The constructor builds a key, a certificate and a TLS context, then starts one thread that
 * serves connections one at a time until the destructor stops and joins it. A connection is
 * counted once accepted, but a head is kept only after a completed handshake and a full read, so a
 * client that rejects the certificate leaves a count and no request. The stop flag and the count
 * are atomic and the heads sit behind a mutex, because the test looks at them while the thread
 * runs.
 */
#pragma once

// An HTTPS server on 127.0.0.1 whose certificate (for "127.0.0.1", made when it starts) no authority
// signed. It answers every request with one fixed body and keeps what each request's head was, so a
// test can tell a refused handshake (nothing read) from a request that got through. The certificate is
// written to `certificate_file()`, for the test that trusts it on purpose.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "loopback_listener.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tideloom::test {

class SelfSignedHttpsServer {
public:
    SelfSignedHttpsServer(std::filesystem::path folder, std::string body) : m_body(std::move(body))
    {
        m_key = EVP_EC_gen("P-256");
        m_certificate = X509_new();
        // The field counts from zero, so 2 means X.509 version 3, the first that can carry the
        // extension added below.
        X509_set_version(m_certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_certificate), 1);
        // Offsets in seconds from now: a start one minute back keeps the certificate from being
        // "not yet valid" in its first moments, and the end lies an hour ahead.
        X509_gmtime_adj(X509_getm_notBefore(m_certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(m_certificate), 3600);
        X509_set_pubkey(m_certificate, m_key);
        X509_NAME* name = X509_get_subject_name(m_certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(m_certificate, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, m_certificate, m_certificate, nullptr, nullptr, 0);
        // Clients match an address against an IP entry here, so the common name alone would not do
        // for a test that trusts the certificate.
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(m_certificate, san, -1);
            // X509_add_ext stored a copy, so this one is still ours to free.
            X509_EXTENSION_free(san);
        }
        // The signature covers the fields and the extension, so it comes after them all.
        X509_sign(m_certificate, m_key, EVP_sha256());
        m_certificate_file = folder / "self-signed.pem";
        if (FILE* file = std::fopen(m_certificate_file.c_str(), "w")) {
            PEM_write_X509(file, m_certificate);
            std::fclose(file);
        }

        m_tls = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_tls, m_certificate);
        SSL_CTX_use_PrivateKey(m_tls, m_key);

        // Started last, since the thread uses the TLS context at once.
        m_thread = std::thread([this] { serve(); });
    }

    ~SelfSignedHttpsServer()
    {
        m_stop = true;
        // The thread must be gone before the context it uses is freed.
        m_thread.join();
        SSL_CTX_free(m_tls);
        X509_free(m_certificate);
        EVP_PKEY_free(m_key);
    }

    SelfSignedHttpsServer(SelfSignedHttpsServer const&) = delete;
    SelfSignedHttpsServer& operator=(SelfSignedHttpsServer const&) = delete;

    std::string url(std::string const& path) const { return m_listener.origin("https") + path; }
    std::filesystem::path const& certificate_file() const { return m_certificate_file; }

    // Connections taken, and the heads of the requests read over them.
    int connections() const { return m_connections.load(); }
    std::vector<std::string> requests()
    {
        std::lock_guard guard(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            // The short wait lets an idle loop notice the stop flag about every 20 ms.
            Socket client = m_listener.accept_within(std::chrono::milliseconds(20));
            if (!client)
                continue;
            ++m_connections;
            SSL* tls = SSL_new(m_tls);
            SSL_set_fd(tls, client.get());
            if (SSL_accept(tls) == 1)
                answer(tls);
            SSL_free(tls);
            // A refused handshake leaves errors in this thread's OpenSSL queue, which would
            // otherwise carry over to the next connection.
            ERR_clear_error();
        }
    }

    void answer(SSL* tls)
    {
        std::string head;
        char buffer[4096];
        // Searching the whole head each time finds an end mark split between two reads. A client
        // that leaves before it gets nothing recorded.
        while (head.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(tls, buffer, sizeof buffer);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard guard(m_mutex);
            // Stored before the response goes out, so a test that has its answer also finds the
            // request here.
            m_requests.push_back(head.substr(0, head.find("\r\n\r\n")));
        }
        std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size())
            + "\r\nConnection: close\r\n\r\n" + m_body;
        SSL_write(tls, response.data(), static_cast<int>(response.size()));
        SSL_shutdown(tls);
    }

    std::string m_body;
    EVP_PKEY* m_key { nullptr };
    X509* m_certificate { nullptr };
    std::filesystem::path m_certificate_file;
    SSL_CTX* m_tls { nullptr };
    LoopbackListener m_listener;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

}
