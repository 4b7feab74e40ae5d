/*
 * Generates two independent certificate authorities and the server certificates that tests present
 * over TLS. The constructor makes a folder, creates both self-signed roots, writes the first one
 * out as root and bundle, and then issues the fixed leaf certificates. Each certificate goes
 * through MakeCert, which fills in the fields, adds the extensions and signs last. Later calls to
 * Issue() use the first root and write into the same folder, which the destructor removes at exit.
 */
#include "tests/support/TestCA.h"

#include "tests/support/ProgramEnd.h"
#include "tests/support/TempDir.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tqtest
{

namespace
{

struct PkeyFree
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free
{
    void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string("TestCA: ") + what);
}

PkeyPtr NewKey()
{
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("key generation failed");
    return key;
}

// Builds the extension from OpenSSL's configuration syntax. The context supplies the certificates
// that values such as "hash" and "keyid:always" are computed from: the subject's public key for
// the first, the issuer's key identifier for the second.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        Fail("bad extension");
    // X509_add_ext stores a duplicate, so the extension made here still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Builds a certificate for `key` named `commonName`; self-signed when issuer is null.
X509Ptr MakeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
                 bool isCa, const std::string& subjectAltName)
{
    X509Ptr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);

    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f; // keep the serial positive
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);

    // Valid from a day ago until 30 days ahead, so a clock slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("tqclient tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    // A self-signed certificate is its own signer. The subject key identifier must be added first,
    // because the authority key identifier is copied from the signer's, which for a root is this
    // very certificate. The public key must already be set too, as "hash" digests it.
    X509* signer = issuer ? issuer : cert.get();
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (isCa)
    {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
    }

    // The signature covers all the fields and extensions above, so nothing may change after it.
    // Without an issuer key the certificate's own key signs.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        Fail("signing failed");
    return cert;
}

void WriteCert(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || PEM_write_X509(f, cert) != 1)
        Fail("cannot write certificate");
    std::fclose(f);
}

void WriteKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot write key");
    std::fclose(f);
}

std::string AltNames(const std::vector<std::string>& dns, const std::vector<std::string>& ips)
{
    std::string out;
    for (const auto& d : dns)
        out += (out.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : ips)
        out += (out.empty() ? "" : ",") + std::string("IP:") + ip;
    return out;
}

} // namespace

// A root key with its self-signed certificate. The key is generated in the initializer list
// because the constructor body already signs with it.
struct TestCA::Authority
{
    PkeyPtr key;
    X509Ptr cert;

    explicit Authority(const std::string& name) : key(NewKey())
    {
        cert = MakeCert(key.get(), name, nullptr, nullptr, true, "");
    }

    TestCertificate Issue(const std::string& dir, const std::string& stem,
                          const std::vector<std::string>& dns,
                          const std::vector<std::string>& ips) const
    {
        PkeyPtr leafKey = NewKey();
        // The common name is the first DNS name, else the first IP address, else the file stem.
        const std::string cn = dns.empty() ? (ips.empty() ? stem : ips.front()) : dns.front();
        X509Ptr leaf = MakeCert(leafKey.get(), cn, cert.get(), key.get(), false, AltNames(dns, ips));
        TestCertificate out{dir + "/" + stem + ".pem", dir + "/" + stem + ".key"};
        WriteCert(out.certFile, leaf.get());
        WriteKey(out.keyFile, leafKey.get());
        return out;
    }
};

TestCA::TestCA()
{
    // The folder must outlive every test of the process, so it is not a scoped TempDir.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tqtest-ca-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        Fail("mkdtemp failed");
    dir_ = buf.data();
    // Registered before any key or certificate is written into it.
    NoteFolder(dir_);

    root_ = std::make_unique<Authority>("tqclient test root");
    other_ = std::make_unique<Authority>("tqclient untrusted root");

    rootFile_ = dir_ + "/root.pem";
    WriteCert(rootFile_, root_->cert.get());
    bundleFile_ = dir_ + "/bundle.pem";
    WriteCert(bundleFile_, root_->cert.get());

    localhost_ = root_->Issue(dir_, "localhost", {"localhost"}, {"127.0.0.1", "::1"});
    wrongHost_ = root_->Issue(dir_, "wrong-host", {"wrong-host.test"}, {});
    // Same names as the localhost certificate, so only the signing root differs and a rejection
    // comes from the chain, not the host name.
    untrusted_ = other_->Issue(dir_, "untrusted", {"localhost"}, {"127.0.0.1", "::1"});
}

TestCA::~TestCA()
{
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ForgetFolder(dir_);
}

const TestCA& TestCA::Instance()
{
    // Initialization of a local static is thread-safe: concurrent first callers wait for one
    // construction, and its destructor runs at normal exit.
    static TestCA ca;
    return ca;
}

TestCertificate TestCA::Issue(const std::vector<std::string>& dnsNames,
                              const std::vector<std::string>& ipAddresses) const
{
    // The atomic increment gives each call its own number, so parallel calls never write the same
    // files; the first call yields issued-1.pem and issued-1.key.
    const int n = ++issued_;
    return root_->Issue(dir_, "issued-" + std::to_string(n), dnsNames, ipAddresses);
}

// Replaces a value already in the environment; programs started later with this environment
// inherit it.
void TestCA::TrustInProcess() const
{
    ::setenv("SSL_CERT_FILE", bundleFile_.c_str(), 1);
}

} // namespace tqtest
