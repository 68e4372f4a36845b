/*
 * Turns X.509 names into text. One function writes a whole name, walking its entries in encoded
 * order and giving each a label and a value, quoted where needed; the other picks a single value
 * for display by trying one source after another until one is not empty. Both get their values
 * through the same UTF-8 conversion, but only the full form adds quotes.
 */
#include "crypto/X509NameText.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <map>

#include "platform/openssl/OpenSsl.h"

namespace {

const std::map<std::string, std::string>& shortNames()
{
    static const std::map<std::string, std::string> names = {
        {"2.5.4.3", "CN"},
        {"2.5.4.7", "L"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"1.2.840.113549.1.9.1", "E"},
        {"2.5.4.6", "C"},
        {"2.5.4.8", "S"},
        {"2.5.4.9", "STREET"},
        {"2.5.4.12", "T"},
        {"2.5.4.42", "G"},
        {"2.5.4.43", "I"},
        {"2.5.4.4", "SN"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"2.5.4.5", "SERIALNUMBER"},
        {"2.5.4.13", "Description"},
        {"2.5.4.17", "PostalCode"},
        {"2.5.4.18", "POBox"},
        {"2.5.4.20", "Phone"},
    };
    return names;
}

std::string oidText(const ASN1_OBJECT* object)
{
    char buf[128];
    // The final 1 asks for the dotted numbers instead of a name. The returned length is that of
    // the full text even when it was cut to fit, so at most 127 characters are taken from the
    // buffer.
    const int len = OBJ_obj2txt(buf, sizeof buf, object, 1);
    return len > 0 ? std::string(buf, size_t(len) < sizeof buf ? size_t(len) : sizeof buf - 1) : std::string();
}

std::string utf8Value(const ASN1_STRING* value)
{
    unsigned char* out = nullptr;
    const int len = ASN1_STRING_to_UTF8(&out, value);
    // Takes over the buffer that the conversion allocates, so that each return below releases it.
    const ::Platform::OpenSsl::BytesPtr owned(out);
    // If the conversion fails, the raw bytes are returned as they are, so the result need not be
    // valid UTF-8.
    if (len < 0)
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                           size_t(ASN1_STRING_length(value)));
    return std::string(reinterpret_cast<const char*>(out), size_t(len));
}

std::string quoted(const std::string& value)
{
    // front() and back() need at least one character, hence the test for empty; an empty value
    // stays unquoted.
    bool quote = value.empty() ? false : (value.front() == ' ' || value.back() == ' ');
    if (value.find_first_of(",+=\"\\<>#;\r\n") != std::string::npos)
        quote = true;
    if (!quote)
        return value;
    std::string out = "\"";
    // Only quotes are doubled, other characters are copied: a"b becomes "a""b".
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string firstValueOf(const X509_NAME* name, int nid)
{
    // Starting at -1 searches from the first entry, so with several attributes of one kind the
    // first in encoded order is used.
    const int index = X509_NAME_get_index_by_NID(const_cast<X509_NAME*>(name), nid, -1);
    if (index < 0)
        return {};
    return utf8Value(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

}  // namespace

std::string x500NameText(const X509_NAME* name)
{
    std::string text;
    const int count = X509_NAME_entry_count(name);
    int previousSet = -1;
    for (int i = 0; i < count; i++) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // Entries of one RDN share a set number: sets 0, 1, 1 give CN=a, OU=b + O=c.
        if (i > 0)
            text += (set == previousSet) ? " + " : ", ";
        previousSet = set;
        const std::string oid = oidText(X509_NAME_ENTRY_get_object(entry));
        const auto it = shortNames().find(oid);
        text += (it != shortNames().end() ? it->second : "OID." + oid) + "=" +
                quoted(utf8Value(X509_NAME_ENTRY_get_data(entry)));
    }
    return text;
}

std::string simpleDisplayName(X509* cert)
{
    const X509_NAME* subject = X509_get_subject_name(cert);
    // The order of the list is the order of preference. An attribute that is present but empty is
    // passed over like a missing one.
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const std::string value = firstValueOf(subject, nid);
        if (!value.empty())
            return value;
    }
    using GeneralNamesPtr = ::Platform::OpenSsl::Handle<GENERAL_NAMES, GENERAL_NAMES_free>;
    if (const GeneralNamesPtr names{
            static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))}) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); i++) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
            // The value is a union chosen by type, so rfc822Name may be read only after this test.
            if (name->type != GEN_EMAIL)
                continue;
            const std::string email = utf8Value(name->d.rfc822Name);
            if (!email.empty())
                return email;
        }
    }
    // Last resort for a subject with none of the attributes above: one that holds only a country
    // gives that country code.
    if (X509_NAME_entry_count(subject) > 0)
        return utf8Value(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0)));
    return {};
}
