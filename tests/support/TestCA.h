#pragma once

// A throw-away certificate authority for TLS tests, generated with OpenSSL when a test
// program first asks for it. Clients under test keep verifying against the default
// trust store exactly as in production; the test only points SSL_CERT_FILE at a bundle
// holding this authority's root (TrustInProcess).
//
// Thread: Instance() may be called from any thread; the object is immutable afterwards.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tqtest
{

// A PEM certificate (leaf only) and its PEM private key, as files.
struct TestCertificate
{
    std::string certFile;
    std::string keyFile;
};

class TestCA
{
public:
    // The process-wide authority; its files live in a temporary folder until exit.
    static const TestCA& Instance();

    // The root certificate (PEM) and the bundle that SSL_CERT_FILE points at (the root alone).
    const std::string& RootFile() const { return rootFile_; }
    const std::string& BundleFile() const { return bundleFile_; }

    // Signed by the root for DNS "localhost" and IP 127.0.0.1 / ::1.
    const TestCertificate& Localhost() const { return localhost_; }
    // Signed by the root, but only for "wrong-host.test": fails host name checks on localhost.
    const TestCertificate& WrongHost() const { return wrongHost_; }
    // For "localhost", but signed by a second authority that no bundle contains.
    const TestCertificate& Untrusted() const { return untrusted_; }

    // Issues a new certificate signed by the root for the given DNS names and IP addresses.
    TestCertificate Issue(const std::vector<std::string>& dnsNames,
                          const std::vector<std::string>& ipAddresses) const;

    // Sets SSL_CERT_FILE to the bundle for this process (call before creating TLS contexts).
    void TrustInProcess() const;

    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;
    ~TestCA();

private:
    TestCA();
    struct Authority;

    std::string dir_;
    std::string rootFile_;
    std::string bundleFile_;
    TestCertificate localhost_;
    TestCertificate wrongHost_;
    TestCertificate untrusted_;
    std::unique_ptr<Authority> root_;
    std::unique_ptr<Authority> other_;
    mutable std::atomic<int> issued_{0}; // names the files of issued certificates
};

} // namespace tqtest
