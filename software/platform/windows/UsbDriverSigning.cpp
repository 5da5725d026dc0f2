// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbDriverSigning.h"

#include <QDebug>
#include <QDir>
#include <QUuid>

#include <windows.h>

#include <wincrypt.h>

#include <memory>

namespace {

// Unique to this program's certificates: how the uninstall finds them again.
const wchar_t certificateSubject[] = L"CN=\"Lumetra M4 boot-loader driver, made on this computer\"";
const wchar_t certificateFriendlyName[] = L"Lumetra USB driver (this computer only)";
// The self-signed certificate is its own root, so it must be in Root for its chain to be accepted,
// and in TrustedPublisher for its publisher to be. Both trust and removeUsbDriverCertificates walk
// this list, so a store added here is filled and cleared alike.
const wchar_t* const trustStores[] = { L"Root", L"TrustedPublisher" };

// mssign32's signing call and its arguments, as documented for SignerSignEx; the library is loaded when
// needed, so that a system without it fails this step and nothing else.
struct SignerFileInfo
{
    // The library reads these structures by their memory layout, so the order and types of the
    // fields must stay as they are. In each of them cbSize must hold the structure's own size.
    DWORD cbSize;
    LPCWSTR pwszFileName;
    HANDLE hFile;
};
struct SignerSubjectInfo
{
    DWORD cbSize;
    DWORD* pdwIndex;
    DWORD dwSubjectChoice; // 1: a file
    SignerFileInfo* pSignerFileInfo;
};
struct SignerCertStoreInfo
{
    DWORD cbSize;
    PCCERT_CONTEXT pSigningCert;
    DWORD dwCertPolicy;
    HCERTSTORE hCertStore;
};
struct SignerCert
{
    DWORD cbSize;
    DWORD dwCertChoice; // 2: a certificate from a store
    SignerCertStoreInfo* pCertStoreInfo;
    HWND hwnd;
};
struct SignerSignatureInfo
{
    DWORD cbSize;
    ALG_ID algidHash;
    DWORD dwAttrChoice; // 0: no attributes
    void* pAttrAuthcode;
    PCRYPT_ATTRIBUTES psAuthenticated;
    PCRYPT_ATTRIBUTES psUnauthenticated;
};
struct SignerContext
{
    DWORD cbSize;
    DWORD cbBlob;
    BYTE* pbBlob;
};
using SignerSignExFunction = HRESULT(WINAPI*)(DWORD, SignerSubjectInfo*, SignerCert*, SignerSignatureInfo*,
    void*, LPCWSTR, PCRYPT_ATTRIBUTES, void*, SignerContext**);
using SignerFreeSignerContextFunction = HRESULT(WINAPI*)(SignerContext*);
constexpr DWORD signerSubjectFile = 1;
constexpr DWORD signerCertStore = 2;
constexpr DWORD signerCertPolicyChain = 2;

// Must be called directly after the call that failed, since any later system call may replace the
// code.
QString lastError()
{
    return windowsErrorText(::GetLastError());
}

struct CertificateRelease
{
    void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateRelease>;

// The key pair in a container of its own, named afresh each time; destroying it deletes the container,
// which is the only copy of the private key.
class SigningKey
{
public:
    // Two steps, container and then key pair. When only the second fails, the provider stays set,
    // so that the destructor still deletes the container just made.
    SigningKey()
        : m_container(
            QUuid::createUuid().toString().prepend(QStringLiteral("Lumetra USB driver ")).toStdWString())
    {
        if (!::CryptAcquireContextW(
                &m_provider, m_container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
            m_error = QStringLiteral("no key container: %1").arg(lastError());
            // Zero tells the destructor that there is no container to delete.
            m_provider = 0;
            return;
        }
        // The upper 16 bits of the flags carry the key length: 2048 shifted by 16 is 0x08000000.
        // The exportable flag is not among them, so the private key cannot be exported from the
        // container.
        if (!::CryptGenKey(m_provider, AT_SIGNATURE, (2048U << 16), &m_key)) {
            m_error = QStringLiteral("no key pair: %1").arg(lastError());
            m_key = 0;
        }
    }
    // The key handle goes before the provider it belongs to, and the provider is released before
    // the container is deleted by its name.
    ~SigningKey()
    {
        if (m_key)
            ::CryptDestroyKey(m_key);
        if (!m_provider)
            return;
        ::CryptReleaseContext(m_provider, 0);
        // A call that deletes a container gives back no usable handle, so this one is not
        // released.
        HCRYPTPROV deleted = 0;
        if (::CryptAcquireContextW(
                &deleted, m_container.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET))
            qInfo() << "USB driver: the signing key is destroyed";
        else
            qWarning() << "USB driver: the signing key's container could not be deleted:" << lastError();
    }
    // A copy would delete the same container a second time.
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The key is non-zero only when both steps of the constructor succeeded.
    bool isValid() const { return m_key != 0; }
    QString error() const { return m_error; }
    HCRYPTPROV provider() const { return m_provider; }
    const std::wstring& container() const { return m_container; }

private:
    std::wstring m_container;
    HCRYPTPROV m_provider = 0;
    HCRYPTKEY m_key = 0;
    QString m_error;
};

// Encodes the subject in two calls, the first for the size and the second for the bytes.
// makeCertificate writes these bytes into the certificate and removeUsbDriverCertificates searches
// for them, so both must get them from here. An empty result means failure, with the reason still
// in the last error.
QByteArray encodedSubject()
{
    DWORD size = 0;
    if (!::CertStrToNameW(
            X509_ASN_ENCODING, certificateSubject, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
        return QByteArray();
    QByteArray bytes(int(size), '\0');
    if (!::CertStrToNameW(X509_ASN_ENCODING, certificateSubject, CERT_X500_NAME_STR, nullptr,
            reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr))
        return QByteArray();
    bytes.resize(int(size));
    return bytes;
}

// A code-signing certificate, self-signed, valid for 30 years: the signature is not time-stamped, and a
// package staged now must still be taken when the device is first plugged in years later.
Certificate makeCertificate(const SigningKey& key, QString* error)
{
    // Not const, because the blob below takes a writable pointer into it. The array must outlive
    // the call that makes the certificate.
    QByteArray subject = encodedSubject();
    if (subject.isEmpty()) {
        *error = QStringLiteral("the certificate's name was not taken: %1").arg(lastError());
        return nullptr;
    }
    CERT_NAME_BLOB subjectBlob { DWORD(subject.size()), reinterpret_cast<BYTE*>(subject.data()) };

    char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    char* usages[] = { codeSigning };
    CERT_ENHKEY_USAGE usage { 1, usages };
    BYTE* usageBytes = nullptr;
    DWORD usageSize = 0;
    // The system allocates usageBytes here. The extension only points to that memory, so it may be
    // freed only after the certificate is made.
    if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, CRYPT_ENCODE_ALLOC_FLAG,
            nullptr, &usageBytes, &usageSize)) {
        *error = QStringLiteral("the certificate's use was not encoded: %1").arg(lastError());
        return nullptr;
    }
    char usageOid[] = szOID_ENHANCED_KEY_USAGE;
    CERT_EXTENSION extension { usageOid, FALSE, { usageSize, usageBytes } };
    CERT_EXTENSIONS extensions { 1, &extension };

    std::wstring container = key.container();
    wchar_t provider[] = MS_ENH_RSA_AES_PROV_W;
    // Ties the certificate to the key's container by name. signFile is handed nothing but the
    // certificate, so this is how the system finds the private key to sign with.
    CRYPT_KEY_PROV_INFO keyInfo { &container[0], provider, PROV_RSA_AES, 0, 0, nullptr, AT_SIGNATURE };
    char sha256Rsa[] = szOID_RSA_SHA256RSA;
    CRYPT_ALGORITHM_IDENTIFIER algorithm { sha256Rsa, { 0, nullptr } };
    SYSTEMTIME end;
    ::GetSystemTime(&end);
    end.wYear += 30;
    // Thirty years after a leap year is never a leap year: 29 February 2028 would become 29
    // February 2058, a day that does not exist, so the end moves to the 28th.
    if (end.wMonth == 2 && end.wDay == 29)
        end.wDay = 28;

    // With no start time given, the validity begins at the system's current time.
    Certificate certificate(::CertCreateSelfSignCertificate(
        key.provider(), &subjectBlob, 0, &keyInfo, &algorithm, nullptr, &end, &extensions));
    // The reason is read before LocalFree below, which could change the last error.
    if (!certificate)
        *error = QStringLiteral("the certificate was not made: %1").arg(lastError());
    ::LocalFree(usageBytes);
    return certificate;
}

UsbDriverStep signFile(const QString& path, const CERT_CONTEXT* certificate)
{
    const HMODULE library = ::LoadLibraryW(L"mssign32.dll");
    if (!library)
        return { false,
            QStringLiteral("the system's signing library (mssign32) is missing: %1").arg(lastError()) };
    const auto signerSignEx = reinterpret_cast<SignerSignExFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, "SignerSignEx")));
    const auto freeContext = reinterpret_cast<SignerFreeSignerContextFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, "SignerFreeSignerContext")));
    UsbDriverStep step;
    // Both functions are required, because the signing call may hand back a context that only the
    // second can free.
    if (!signerSignEx || !freeContext) {
        step.reason = QStringLiteral("the system's signing library has no SignerSignEx");
    } else {
        const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
        // These structures point to one another and to the local path string; all of them stay in
        // scope until the signing call has returned. With no file handle given, the library opens
        // the file by its name and writes the signature into it.
        SignerFileInfo fileInfo { sizeof(SignerFileInfo), file.c_str(), nullptr };
        DWORD index = 0;
        SignerSubjectInfo subject { sizeof(SignerSubjectInfo), &index, signerSubjectFile, &fileInfo };
        SignerCertStoreInfo storeInfo { sizeof(SignerCertStoreInfo), certificate, signerCertPolicyChain,
            nullptr };
        SignerCert signer { sizeof(SignerCert), signerCertStore, &storeInfo, nullptr };
        SignerSignatureInfo signature { sizeof(SignerSignatureInfo), CALG_SHA_256, 0, nullptr, nullptr,
            nullptr };
        SignerContext* context = nullptr;
        // The call returns its error as an HRESULT, so the reason comes from that value and not
        // from the last error.
        const HRESULT result
            = signerSignEx(0, &subject, &signer, &signature, nullptr, nullptr, nullptr, nullptr, &context);
        if (context)
            freeContext(context);
        if (FAILED(result))
            step.reason = QStringLiteral("the system did not sign the catalog: %1")
                              .arg(windowsErrorText(DWORD(result)));
        else
            step.ok = true;
    }
    ::FreeLibrary(library);
    return step;
}

UsbDriverStep trust(const CERT_CONTEXT* certificate)
{
    // The size is in bytes and includes the closing zero, as sizeof of the array gives it. The
    // name is only for display, so the result of setting it is not checked.
    CRYPT_DATA_BLOB friendly { DWORD(sizeof(certificateFriendlyName)),
        reinterpret_cast<BYTE*>(const_cast<wchar_t*>(certificateFriendlyName)) };
    ::CertSetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly);
    for (const wchar_t* name : trustStores) {
        // Made when missing: a fresh system may have no TrustedPublisher store yet.
        const HCERTSTORE store
            = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, name);
        // Changing the machine's stores takes administrator rights; without them this step ends
        // here or at the adding below.
        if (!store)
            return { false,
                QStringLiteral("the machine's %1 store did not open: %2")
                    .arg(QString::fromWCharArray(name), lastError()) };
        const bool added
            = ::CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)
            != FALSE;
        // Read before the store is closed, which could overwrite it. It is used only when the
        // adding failed.
        const QString error = lastError();
        ::CertCloseStore(store, 0);
        if (!added)
            return { false,
                QStringLiteral("the certificate was not put in the machine's %1 store: %2")
                    .arg(QString::fromWCharArray(name), error) };
    }
    return { true, QString() };
}

} // namespace

// The order matters: the certificate is made and the catalog signed while the key exists, then the
// key is destroyed, and only then is the certificate put into the machine's stores. When making or
// signing fails, no store has been touched.
UsbDriverStep signUsbDriverCatalog(const QString& catalogPath)
{
    // Declared outside the block so that it outlives the key.
    Certificate certificate;
    {
        const SigningKey key;
        if (!key.isValid())
            return { false, QStringLiteral("no signing key: %1").arg(key.error()) };
        QString error;
        certificate = makeCertificate(key, &error);
        if (!certificate)
            return { false, error };
        const UsbDriverStep signing = signFile(catalogPath, certificate.get());
        // Leaving early also runs the key's destructor, so the container is deleted on this path
        // too.
        if (!signing.ok)
            return signing;
        // The key goes here, with its container; the certificate must no longer point to it.
        ::CertSetCertificateContextProperty(certificate.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr);
    }
    return trust(certificate.get());
}

// Finds the certificates by their subject alone. Each run of signUsbDriverCatalog makes a new
// certificate under the same name, so a store may hold several, and the inner loop goes on until
// none is left.
UsbDriverStep removeUsbDriverCertificates()
{
    QByteArray subject = encodedSubject();
    if (subject.isEmpty())
        return { false, QStringLiteral("the certificate's name was not taken: %1").arg(lastError()) };
    CERT_NAME_BLOB subjectBlob { DWORD(subject.size()), reinterpret_cast<BYTE*>(subject.data()) };
    int removed = 0;
    for (const wchar_t* name : trustStores) {
        const HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
            CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, name);
        if (!store)
            continue; // a store that does not exist holds none
        // Deleting frees the context found, so each search starts again from the top.
        while (const CERT_CONTEXT* found = ::CertFindCertificateInStore(
                   store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_NAME, &subjectBlob, nullptr)) {
            // The delete call frees the context even when it fails, so neither path frees it
            // again.
            if (!::CertDeleteCertificateFromStore(found)) {
                const QString error = lastError();
                ::CertCloseStore(store, 0);
                return { false,
                    QStringLiteral("the certificate was not taken out of the machine's %1 store: %2")
                        .arg(QString::fromWCharArray(name), error) };
            }
            // Counts entries and not distinct certificates: one that was put in both stores adds
            // 2.
            ++removed;
        }
        ::CertCloseStore(store, 0);
    }
    return { true, QStringLiteral("%1 certificates removed").arg(removed) };
}
