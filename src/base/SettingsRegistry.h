/*
 * Turns one macro table into a compile-time constant per setting and declares the functions that
 * look those constants up. The C++ type of a constant carries the kind of its value, so the
 * compiler picks the read overload and with it the return type. Code that knows a setting only by
 * name goes through find to a Spec and from there to readText, which gives text whatever the kind.
 * Values come from the INI file, from a QSettings the caller passes, or from the texts given to
 * holdValues. That last source is state of the whole process: a parent collects texts with
 * valuesOf, and the child must call holdValues before its first read.
 */
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <vector>

// A forward declaration is enough because the functions below take QSettings only by reference.
// Code that passes its own settings object has to include the QSettings header itself.
class QSettings;

// Every setting of zentrel.ini in one table: group, key, type, default and what it does.
// Code reads a setting through its typed key (Setting::read(Setting::checkAllChains)), so the
// key's spelling, type and default live here and nowhere else. etc/zentrel.ini documents the
// same keys; a test holds the two against each other.
//
// To add a setting: add a row below, document the key in etc/zentrel.ini, read it with
// Setting::read. The rows are grouped by INI group.
namespace Setting {

// Each enumerator has an alias of the same name further down (Text, Number and so on), and the
// table relies on that: the type column of a row is pasted both as the alias and after "Type::". A
// new kind therefore needs an enumerator, an alias spelled the same and a read overload for it;
// with only one of the two names, rows of that kind do not compile.
enum class Type {
    // Also the kind for values that look like another kind but must not be read as one. useMirror
    // counts only when it is exactly "true", whereas a Flag would accept "YES" or "1" as well.
    // Zooms such as "1.2" and window sizes such as "80%" are Text because a Number takes whole
    // numbers only and would fall back to the default.
    Text,    // the value as written
    // "12.5" or "10s" is not a whole number, so a port entry of "10s" under proxy reads as 1080.
    // The kind sets no range: a port of 99999 is still a whole number, so limits such as the 1 to
    // 4294967295 of maxPacketSize are a matter for the code that uses the value.
    Number,  // a whole number; anything else reads as the default
    // A misspelt value gives the row's default, which is not the same as false. With "ture",
    // check_all_chains reads as false, but mouse_ban_on_display_window reads as true because its
    // default is "true". Keep this in mind when choosing the default of a new flag.
    Flag,    // true/1/yes/on or false/0/no/off (any case); anything else reads as the default
    // "a, ,b" gives the two items a and b, and an empty value gives an empty list. What an empty
    // list means differs from row to row: for allowedTsaHosts no host may be asked, while for
    // allowedOrigins pages served from this machine are still allowed.
    List,    // comma-separated items, each trimmed, empty items dropped
    // For entries whose names are not known in advance, so they cannot have rows of their own.
    // pkcs11Modules is the row of this kind: the name of an entry is the module and its value the
    // library.
    Group,   // a whole group of name = value entries (the key is empty)
};

// Holds only pointers and an enum, so that a row can be a constexpr constant built from string
// literals; a QString member would rule that out. The table fills the members by position. Apart
// from type they are all const char*, so swapping group and key, or defaultValue and description,
// in this struct would still compile and silently mix up the rows. Change the order here and in
// ZENTREL_SETTING_KEY together.
struct Spec {
    // The INI section without brackets. Joined with the key by a slash it forms the name that
    // holdValues and valuesOf use, such as "proxy/port".
    const char* group;
    // The spelling in the file, which often differs from the name of the constant: normalDpi reads
    // "normalDPI", and noDeviceWarning reads "show_warning_if_no_external_tablet". Renaming the
    // constant is a source change only, but changing this text makes entries in existing INI files
    // go unread.
    const char* key;
    // Repeats the template argument of Key as a run-time value. It is needed once a Spec has left
    // its Key, as in the results of table and find, where the C++ type no longer tells the kind.
    Type type;
    // Kept as text for every kind, in the form the file would hold. Some defaults work together,
    // so change them as a set. By their descriptions, a PDF document gets 4 seconds plus 250 ms
    // per MiB, at most 30: one of 40 MiB gets 4 + 10 = 14 seconds, and the cap is reached at 104
    // MiB. For XML, 4 seconds plus 500 ms per MiB reach the cap of 60 at 112 MiB. A cap below its
    // floor would leave the allowance per MiB without effect.
    const char* defaultValue;
    // Also the place where special values are explained, such as 0 for "never" in maxSize, or -1
    // for "centred" in LQ_WINDOW_X. These meanings differ between rows, so a new row should spell
    // out its own.
    const char* description;
};

// T is not used in the body; it only makes the keys of different kinds different types. Without it
// each key would be a plain Spec, and read could not be overloaded to return a QString for one and
// a bool for another. Because the types do not convert into each other, assigning the result of a
// List key to a qint64 is a compile error, not a wrong value at run time.
template <Type T>
struct Key {
    // The type stored in here has to equal the template argument T, but the compiler does not
    // check it. The table guarantees it by writing both from the same column; a Key put together
    // by hand could say Number in one place and Flag in the other.
    Spec spec;
};
using Text = Key<Type::Text>;
using Number = Key<Type::Number>;
using Flag = Key<Type::Flag>;
using List = Key<Type::List>;
using Group = Key<Type::Group>;

// clang-format off
// name, group, key, type, default, description
#define ZENTREL_SETTINGS(X) \
    X(varnookMode, "common", "varnook_mode", Text, "auto", "How the web API is offered: auto, or a fixed mode name") \
    X(sessionProtocol, "common", "session_protocol", Text, "console", "The desktop session's protocol while no session host reports one: console, ica, rdp, pcoip or blast") \
    X(useCng, "common", "use_CNG", Text, "no", "Which key provider signs: no (the platform's own policy), yes, or a provider flag name") \
    X(checkAllChains, "common", "check_all_chains", Flag, "false", "Certificate lists check every certificate's chain and show a chain-validity column") \
    X(displayDtuOverride, "common", "displayDTUOverride", Text, "false", "Exactly true: synchronized windows go to the pen display even when another screen was chosen") \
    X(displayDtuFullscreen, "common", "displayDTUFullscreen", Text, "true", "Exactly false: synchronized windows on the pen display are not full screen") \
    X(useMirror, "common", "useMirror", Text, "true", "Exactly true: the pen display mirrors the synchronized window") \
    X(normalDpi, "common", "normalDPI", Number, "100", "The screen resolution synchronized windows are laid out for, in DPI") \
    X(openGl, "common", "QT_OPENGL", Text, "angle", "OpenGL flavour of the GUI: desktop, software or angle (the toolkit's default)") \
    X(versionUrl, "common", "version_url", Text, "", "Address of the version file the update check reads (one dotted version); empty: no checks") \
    X(updateUrl, "common", "update_url", Text, "", "Address of the installer the update downloads") \
    X(updateSignatureUrl, "common", "update_signature_url", Text, "", "Address of the installer's detached signature; empty: update_url + \".sig\"") \
    X(updatePublicKey, "common", "update_public_key", Text, "", "PEM public key the installer's signature must verify against (relative to the program folder); empty: no installer is run") \
    X(installedVersion, "common", "version", Text, "", "The version the last update installed (written by the update)") \
    X(pkcs11Module, "common", "pkcs11Module", Text, "", "PKCS#11 library that token keys are opened with; empty: the platform's default module") \
    X(cmsDebugDump, "common", "cmsDebugDump", Flag, "false", "Keep copies of the CMS data of each signature in a private folder, for debugging") \
    X(logFileName, "logging", "fileName", Text, "", "The log file; %data% stands for the data folder, a relative path is relative to the INI file; empty: no file") \
    X(logMaxSize, "logging", "maxSize", Number, "0", "Size in bytes at which the log file is rotated; 0: never") \
    X(logMaxBackups, "logging", "maxBackups", Number, "0", "Rotated log files kept") \
    X(logMinLevel, "logging", "minLevel", Number, "0", "Records below this level are dropped before they are formatted") \
    X(logBufferSize, "logging", "bufferSize", Number, "0", "Records kept in memory and written when a record of minLevel or higher comes; 0: none") \
    X(logMsgFormat, "logging", "msgFormat", Text, "{timestamp} {type} {msg}", "Layout of one log record") \
    X(logTimestampFormat, "logging", "timestampFormat", Text, "yyyy-MM-dd hh:mm:ss.zzz", "Layout of a record's time") \
    X(listenerPorts, "listener", "ports", List, "", "Ports and ranges from-to the service tries in turn on 127.0.0.1") \
    X(listenerMinThreads, "listener", "minThreads", Number, "1", "Idle connection handlers kept") \
    X(listenerMaxThreads, "listener", "maxThreads", Number, "10", "Connection handlers at most at once") \
    X(listenerCleanupInterval, "listener", "cleanupInterval", Number, "1000", "Milliseconds between retiring idle connection handlers") \
    X(listenerReadTimeout, "listener", "readTimeout", Number, "10000", "Milliseconds a connection may stay silent before it is closed") \
    X(listenerHeadTimeout, "listener", "headTimeout", Number, "30000", "Milliseconds from a request's first byte until its head must be complete (else \"408\")") \
    X(listenerRequestTimeout, "listener", "requestTimeout", Number, "120000", "Milliseconds from a request's first byte until it must be complete with its body (else \"408\")") \
    X(listenerMinBodyRate, "listener", "minBodyRate", Number, "1024", "Least rate of a request body in bytes per second since it began, beyond an allowance of readTimeout (else \"408\"); 0: none") \
    X(listenerMaxRequestSize, "listener", "maxRequestSize", Number, "160000000", "Largest request head and body in bytes") \
    X(listenerMaxMultiPartSize, "listener", "maxMultiPartSize", Number, "160000000", "Largest multipart request in bytes") \
    X(listenerMaxQueuedRequests, "listener", "maxQueuedRequests", Number, "32", "Whole requests that wait for a free connection handler at most; one more is answered \"503\"") \
    X(listenerMaxWaitingConnections, "listener", "maxWaitingConnections", Number, "1000", "Connections that wait in the listener for their request at most; beyond, the one quiet for the longest is closed") \
    X(maxPublishedFiles, "listener", "maxPublishedFiles", Number, "1000", "Most files the pages may have published at once; beyond it publishing is refused") \
    X(maxPublishedBytes, "listener", "maxPublishedBytes", Number, "268435456", "Most bytes the temporary files of published content may hold together; beyond it publishing is refused") \
    X(listenerAllowOtherUsers, "listener", "allowOtherUsers", Flag, "false", "Serve connections of other users of this machine too (one service shared on purpose); false: only this user's") \
    X(allowedOrigins, "listener", "allowedOrigins", List, "", "Web origins allowed to call the service; empty: pages served from this machine") \
    X(useSystemCertStore, "listener", "useSystemCertStore", Flag, "false", "The localhost certificate's files lie in the system certificate folder instead of the data folder") \
    X(sslKeyFile, "listener", "sslKeyFile", Text, "Varnook.pem", "Private key of the localhost certificate") \
    X(sslCertFile, "listener", "sslCertFile", Text, "Varnook.crt", "The localhost certificate") \
    X(sslRootFile, "listener", "sslRootFile", Text, "VarnookRoot.crt", "The localhost root certificate, PEM") \
    X(sslRootFileCer, "listener", "sslRootFileCER", Text, "VarnookRoot.cer", "The localhost root certificate, DER") \
    X(certDuration, "listener", "certDuration", Number, "63072000", "Validity of a new localhost certificate in seconds") \
    X(docrootPath, "docroot", "path", Text, ".", "Folder of the static files; a relative path is relative to the INI file") \
    X(docrootEncoding, "docroot", "encoding", Text, "UTF-8", "Character set announced for text files") \
    X(docrootMaxAge, "docroot", "maxAge", Number, "60000", "Cache-Control max-age sent with files, in ms") \
    X(docrootMaxCachedFileSize, "docroot", "maxCachedFileSize", Number, "65536", "Files up to this size are cached, in bytes") \
    X(docrootCacheSize, "docroot", "cacheSize", Number, "1000000", "Size of the file cache in bytes") \
    X(docrootCacheTime, "docroot", "cacheTime", Number, "60000", "Milliseconds a file stays in the cache") \
    X(proxyEnabled, "proxy", "enabled", Flag, "false", "Outgoing connections go through a proxy") \
    X(proxyType, "proxy", "type", Number, "0", "0: the system's proxy settings, 1: the HTTP proxy below, 2: the SOCKS 5 proxy below") \
    X(proxyHostName, "proxy", "hostName", Text, "", "Host of the proxy") \
    X(proxyPort, "proxy", "port", Number, "1080", "Port of the proxy") \
    X(proxyUserName, "proxy", "userName", Text, "", "User name at the proxy") \
    X(proxyPassword, "proxy", "password", Text, "", "Password at the proxy") \
    X(allowedTsaHosts, "signing", "allowedTsaHosts", List, "", "Time-stamping hosts that may be asked for time stamps; empty: none") \
    X(allowedReferenceSources, "signing", "allowedReferenceSources", List, "", "Absolute folders and host names that verification may read referenced data from; empty: nothing outside the document") \
    X(maxLocalInputSize, "signing", "maxLocalInputSize", Number, "268435456", "Largest local file that signing, verification and encryption read by its path, in bytes; a larger one is refused before it is read") \
    X(maxVerifiedDocumentSize, "signing", "maxVerifiedDocumentSize", Number, "0", "Largest XML document verified, in bytes, refused before parsing; 0: no size of its own, the process's memory and time bound it") \
    X(xmlWorkBytesFactor, "signing", "xmlWorkBytesFactor", Number, "8", "Bytes one request on an outside XML document may canonicalise and digest in all, as a multiple of the document's size") \
    X(xmlWorkBytesFloor, "signing", "xmlWorkBytesFloor", Number, "67108864", "The least of those bytes, whatever the document's size") \
    X(xmlWorkXPathNodesFactor, "signing", "xmlWorkXPathNodesFactor", Number, "2", "XPath nodes one request on an outside XML document may visit in all, as a multiple of the document's size in bytes") \
    X(xmlWorkXPathNodesFloor, "signing", "xmlWorkXPathNodesFloor", Number, "262144", "The least of those XPath nodes, whatever the document's size") \
    X(xmlAttributesPerElement, "signing", "xmlAttributesPerElement", Number, "4096", "Attributes one element of an outside XML document may have (namespace declarations and defaults included); a document with more is refused unparsed") \
    X(pdfWorkerAddressSpace, "signing", "pdfWorkerAddressSpace", Number, "1073741824", "Address space in bytes of the process that loads and verifies a PDF document, and of the viewer's page renderer; a document that needs more is refused") \
    X(pdfWorkerSeconds, "signing", "pdfWorkerSeconds", Number, "30", "The most processor seconds one PDF document may take to load and verify, however large; its process is stopped then and the document refused") \
    X(pdfWorkerFloorSeconds, "signing", "pdfWorkerFloorSeconds", Number, "4", "Processor seconds any PDF document may take to load and verify, however small; it gets pdfWorkerMillisecondsPerMiB more for every MiB it holds, up to pdfWorkerSeconds") \
    X(pdfWorkerMillisecondsPerMiB, "signing", "pdfWorkerMillisecondsPerMiB", Number, "250", "Processor milliseconds a PDF document may take to load and verify for every MiB it holds, beyond pdfWorkerFloorSeconds") \
    X(pdfWorkerAnswerBytes, "signing", "pdfWorkerAnswerBytes", Number, "33554432", "The largest answer in bytes the service reads from the process that verifies a PDF document, a larger one is refused; and the most bytes of texts a verification's reply lists, further signature entries are counted in signaturesNotListed") \
    X(pdfWorkerListedWidgets, "signing", "pdfWorkerListedWidgets", Number, "1000", "The most signature entries (widgets) a PDF verification's reply lists; further ones are counted in signaturesNotListed") \
    X(xmlWorkerAddressSpace, "signing", "xmlWorkerAddressSpace", Number, "4294967296", "Address space in bytes of the process that verifies and decrypts an XML document; a document that needs more is refused") \
    X(xmlWorkerSeconds, "signing", "xmlWorkerSeconds", Number, "60", "The most processor seconds one XML document may take to verify or decrypt, however large; its process is stopped then and the document refused") \
    X(xmlWorkerFloorSeconds, "signing", "xmlWorkerFloorSeconds", Number, "4", "Processor seconds any XML document may take to verify or decrypt, however small; it gets xmlWorkerMillisecondsPerMiB more for every MiB it holds, up to xmlWorkerSeconds") \
    X(xmlWorkerMillisecondsPerMiB, "signing", "xmlWorkerMillisecondsPerMiB", Number, "500", "Processor milliseconds an XML document may take to verify or decrypt for every MiB it holds, beyond xmlWorkerFloorSeconds") \
    X(xmlWorkerKeyRequests, "signing", "xmlWorkerKeyRequests", Number, "16", "Certificates whose private keys the process that decrypts one XML document may ask for (or the user's choice of one); more are refused") \
    X(xmlWorkerFetches, "signing", "xmlWorkerFetches", Number, "100", "Local files and downloads the process that verifies or decrypts one XML document may ask for (its document by path, referenced files, CRLs); more are refused") \
    X(signByHashCertificates, "signing", "signByHashCertificates", List, "", "Certificate files that may authorise signing by precalculated hash (relative to the program folder)") \
    X(signByHashCheckCrl, "signing", "signByHashCheckCrl", Flag, "false", "The authorising server's certificate must also pass a CRL check") \
    X(dataSignatureCertificate, "signing", "dataSignatureCertificate", Text, "", "Certificate that downloaded files' \".sig\" companions are checked against; empty: none accepted") \
    X(biometricCertificate, "nubro", "biometricCertificate", Text, "", "Certificate the biometric data of captured signatures is encrypted for; empty: not encrypted") \
    X(noDeviceWarning, "nubro", "show_warning_if_no_external_tablet", Flag, "true", "Warn when a capture finds no pad") \
    X(maxRequestEntries, "nubro", "maxRequestEntries", Number, "100000", "Most array entries (pages, documents, fields, buttons, labels, options) one capture, view-and-sign or print body may hold, all arrays together; a body with more is refused with -1") \
    X(hideDisplay, "nubro", "hide_display_and_preview_window", Flag, "false", "Capture without the pad's window and its preview") \
    X(mouseBan, "nubro", "mouse_ban_on_display_window", Flag, "true", "The mouse stays off the pad's window on a pen display") \
    X(previewWidthLimit, "nubro", "preview_window_res_x", Number, "5000", "Widest preview window in pixels") \
    X(previewTopmostOff, "nubro", "turn_off_preview_window_as_topmost_in_virtual_environments", Flag, "false", "The preview window does not stay on top") \
    X(previewRefreshInterval, "nubro", "bitblit_forced_refresh_interval_ms", Number, "200", "Milliseconds between forced repaints of the preview") \
    X(ddeServerName, "adobeprintplugin", "DDEServerName", Text, "AcroViewR17", "DDE service name of the PDF reader, or auto to detect it") \
    X(testDdeCall, "adobeprintplugin", "TestDDECall", Flag, "false", "Checking for the reader at start-up also tries a conversation with it") \
    X(ddeCallTimeout, "adobeprintplugin", "DDECallTimeout", Number, "60", "Seconds the reader has to acknowledge the print command") \
    X(adobeAppQuitTimeout, "adobeprintplugin", "AdobeAppQuitTimeout", Number, "30", "Seconds the reader has to end after printing") \
    X(zipMaxEntries, "print", "zipMaxEntries", Number, "1000", "Most entries a zip archive sent for printing may hold; a larger one prints nothing") \
    X(zipMaxEntrySize, "print", "zipMaxEntrySize", Number, "268435456", "Largest unpacked file of a zip archive sent for printing, in bytes") \
    X(zipMaxTotalSize, "print", "zipMaxTotalSize", Number, "1073741824", "Largest total of the files unpacked from one zip archive sent for printing, in bytes") \
    X(stuSimulatorControl, "signpad", "stuSimulatorControl", Flag, "false", "Open the control socket of the simulated pads") \
    X(stuSimulatorPads, "signpad", "stuSimulatorPads", Text, "", "With the control socket: models of simulated pads plugged in at start, comma-separated (0xA5)") \
    X(dtuTabletService, "signpad", "dtuTabletService", Text, "", "systemd unit of the pen-display tablet service the no-pad warning waits for; empty: none") \
    X(dtuDisplayService, "signpad", "dtuDisplayService", Text, "displaylink-driver.service", "systemd unit of the display service pen displays depend on; empty: none") \
    X(pictureDecoderMemory, "pictures", "decoderMemory", Number, "1073741824", "Address space in bytes of the program that decodes one picture from a request") \
    X(pictureDecoderSeconds, "pictures", "decoderSeconds", Number, "10", "Processor seconds the decoding of one picture from a request may take (three times that in all)") \
    X(pictureRequestSeconds, "pictures", "requestSeconds", Number, "5", "Seconds of processor time, and of wall time, that decoding all the pictures of one request may take") \
    X(pictureRequestMemory, "pictures", "requestMemory", Number, "536870912", "Bytes of memory the decoders of one request's pictures may hold together; a picture that needs more is refused") \
    X(pictureCacheBytes, "pictures", "cacheBytes", Number, "268435456", "Bytes of decoded pictures kept, while their request runs, for the picture files a capture shows again") \
    X(maxPacketSize, "channels", "maxPacketSize", Number, "16777216", "Largest payload of one remote-session packet in bytes, received or sent (1 to 4294967295)") \
    X(relayPort, "channels", "relayPort", Number, "14976", "TCP port on 127.0.0.1 where the client relay connects to the client side") \
    X(maxParkedBytes, "channels", "maxParkedBytes", Number, "33554432", "Bytes that packets for channels not opened yet, or for the root channel itself, may hold; beyond it the oldest are dropped; 0: the default") \
    X(wintabProvider, "wintab", "provider", Text, "", "Pen-tablet provider library for pen displays (relative to the program folder); empty: none") \
    X(xtestPenExtents, "wintab", "xtestPenExtents", Text, "", "With the X input provider: offer the XTest pointer as a pen with these maxima X,Y,pressure") \
    X(downloadTimeout, "download", "timeout", Number, "60000", "Milliseconds a download (CRL, certificate, web file) may take") \
    X(downloadMaxSize, "download", "maxSize", Number, "104857600", "Largest download in bytes, HTTP and LDAP answers alike") \
    X(ldapTimeout, "crl", "ldapTimeout", Number, "30000", "Milliseconds an LDAP look-up may take") \
    X(revocationTimeout, "crl", "revocationTimeout", Number, "15000", "Milliseconds a revocation check may spend downloading the CRLs a certificate's distribution points name; a point not reached by then counts as offline") \
    X(acvexLdapHost, "crl", "acvexLdapHost", Text, "", "LDAP host that revocation lists of the issuing service's own certificates come from; empty: none") \
    X(hsmPassword, "pkcs11", "hsmPassword", Text, "", "Password of the internal NSS token; empty: none is supplied") \
    X(pkcs11Modules, "pkcs11Modules", "", Group, "", "PKCS#11 modules loaded into NSS: one entry per module, name = library") \
    X(lectornPdfTool, "lectorn", "pdftool", Text, "", "The PDF rendering program of the viewer") \
    X(lectornPdfInfo, "lectorn", "pdfinfo", Text, "", "The PDF information program of the viewer") \
    X(lectornPdfDpi, "lectorn", "pdf_dpi", Number, "150", "Resolution PDF pages are rendered at, in dots per inch") \
    X(lectornToolTimeout, "lectorn", "tool_timeout", Number, "120000", "Milliseconds one run of a PDF tool may take before it is stopped") \
    X(lectornMaxScrollSpeed, "lectorn", "max_scroll_speed", Number, "3000", "Fastest kinetic scrolling, pixels per second") \
    X(lectornScrollDeccel, "lectorn", "scroll_deccel", Number, "1000", "Deceleration of kinetic scrolling, pixels per second per second") \
    X(lectornScrollInterval, "lectorn", "scroll_interval", Number, "25", "Scroll timer period in ms when a request asks for smooth scrolling") \
    X(lectornPageCache, "lectorn", "mru_max", Number, "10", "Page images the viewer keeps loaded") \
    X(lectornPageBytes, "lectorn", "mru_max_bytes", Number, "268435456", "Bytes of page images the viewer keeps loaded (beyond it pages are decoded again when shown)") \
    X(lectornTabletLockTimeout, "lectorn", "tablet_lock_timeout", Number, "0", "Seconds without input before the signing window locks; 0: never") \
    X(lectornButtons, "lectorn", "buttons", Text, "LQ_BTN_PREVIEW_SIGN,LQ_BTN_PREVIEW_CONFIRM", "Viewer buttons shown whatever the request asks (comma-separated names)") \
    X(viewerZtsMinZoom, "lectorn", "zts_min_zoom", Text, "1.2", "Zoom-to-sign: the smallest zoom (a decimal number)") \
    X(viewerZtsAnimationDuration, "lectorn", "zts_animation_duration", Number, "300", "Zoom-to-sign: animation time in ms") \
    X(viewerMinZoom, "lectorn", "min_zoom", Text, "0.2", "Smallest zoom of the viewer (a decimal number)") \
    X(viewerMaxZoom, "lectorn", "max_zoom", Text, "3", "Largest zoom of the viewer (a decimal number)") \
    X(viewerHighlightPenWidth, "lectorn", "hl_pen_width", Text, "10", "Width of the highlight pen (a decimal number)") \
    X(viewerSigRectColor, "lectorn", "sigrect_color", Text, "0x0064FF64", "Colour of the signature-field frames, hexadecimal 0xRRGGBB") \
    X(viewerSigRectWidth, "lectorn", "sigrect_width", Number, "2", "Width of the signature-field frames") \
    X(viewerSmoothScroll, "lectorn", "LQ_SMOOTH_SCROLL", Flag, "false", "Smooth scrolling for every request (a request can switch it off)") \
    X(viewerUseInertia, "lectorn", "LQ_USE_INERTIA", Flag, "false", "Inertial scrolling for every request (a request can switch it off)") \
    X(viewerFreeMode, "lectorn", "LQ_FREEMODE", Flag, "false", "Free mode for every request (a request can switch it off)") \
    X(viewerFreeModeMarked, "lectorn", "LQ_FREEMODEMARKED", Flag, "false", "Marked free mode (implies free mode) for every request") \
    X(viewerWindowWidth, "lectorn", "LQ_WINDOW_WIDTH", Text, "0", "Viewer window width: pixels, or a fraction of the screen as \"80%\"; 0: the default") \
    X(viewerWindowX, "lectorn", "LQ_WINDOW_X", Text, "-1", "Viewer window left edge: pixels, or a fraction of the screen as \"10%\"; -1: centred") \
    X(viewerWindowY, "lectorn", "LQ_WINDOW_Y", Text, "-1", "Viewer window top edge: pixels, or a fraction of the screen as \"10%\"; -1: centred")
// clang-format on

#define ZENTREL_SETTING_KEY(name, group, key, type, defaultValue, description) \
    inline constexpr type name{{group, key, Type::type, defaultValue, description}};
// Makes one constant per row; the normalDpi row becomes: inline constexpr Number
// normalDpi{{"common", "normalDPI", Type::Number, "100", ...}}. The outer braces fill Key, the
// inner ones Spec. With inline, the source files that include this header share one object per
// key. The names land in this namespace, so a row may not be called read, write, find or table,
// and a repeated name fails to compile; a repeated group and key under a new name does not.
// ZENTREL_SETTINGS stays defined afterwards, so the same rows can be expanded again with another
// macro.
ZENTREL_SETTINGS(ZENTREL_SETTING_KEY)
#undef ZENTREL_SETTING_KEY

// The rows above, in order.
const std::vector<Spec>& table();

// The registered row of group/key, or nullptr.
const Spec* find(const QString& group, const QString& key);

// The INI file the settings are read from: "zentrel.ini" as searched from the current folder.
QString iniFilePath();

// The kind of the key selects among these overloads at compile time, so a call needs no cast and
// no type argument. A bare Spec does not convert to a key; use readText for one. Text rows may
// contain commas, as the default of lectornButtons does, and QSettings parses an unquoted INI
// value with commas as a string list, so such a value has to be joined again to come back whole.
QString read(const Text& setting);
// 64 bits wide because some rows need it: the default of xmlWorkerAddressSpace, 4294967296, is one
// more than an unsigned 32-bit integer can hold. Check the range before narrowing the result to
// int.
qint64 read(const Number& setting);
// The result cannot tell an absent entry from an unreadable one, since both give the default of
// the row.
bool read(const Flag& setting);
// An empty result may come from an absent entry, an empty one, or one made of commas and blanks
// only, such as " , ". Callers have to treat these alike.
QStringList read(const List& setting);
// The result is keyed by entry name, so it comes back sorted by name and not in the order of the
// file, and holds one library per name. Groups have no overload that takes a QSettings.
QMap<QString, QString> read(const Group& setting);

// The same from a settings object that a caller opened (no group begun), for code that is
// handed its settings.
QString read(const Text& setting, const QSettings& from);
// QSettings puts its current group in front of each key it looks up. With a group "proxy" begun,
// "listener/ports" would be searched as "proxy/listener/ports", not be found, and read as the
// default without any error. That is why the object must come without a group begun.
qint64 read(const Number& setting, const QSettings& from);
// The const reference keeps the caller's object as it was: starting a group or setting a value
// needs a non-const QSettings.
bool read(const Flag& setting, const QSettings& from);
// Takes its value from the object passed in, so two calls with different objects can give
// different lists for the same key.
QStringList read(const List& setting, const QSettings& from);

// The text of any registered row (a list joined with commas), for callers that look a key
// up by name; the default when the key is absent.
QString readText(const Spec& spec);
// Gives the text without converting it to the kind of the row, so the caller has to interpret it.
// To look up a key by name, call find first and test its result, since it is nullptr for a name
// that has no row; only then dereference it for this call.
QString readText(const Spec& spec, const QSettings& from);

// Takes Text keys only, so passing a Number or Flag key does not compile. The version row is the
// one whose description says that the program writes it, after an update. Another kind would need
// its own overload that turns the value into the text its read accepts.
void write(const Text& setting, const QString& value);

// For a process that may not read the settings file, which holds passwords (a child that works
// on documents from outside): from now on every read above answers from values ("group/key" to
// the text the file would hold), a row they lack with its default; the file is not opened.
// Called again, the new values replace the old.
void holdValues(const QMap<QString, QString>& values);
// Asks about the process as a whole, not about a single key. Useful for code that would otherwise
// go to the INI file itself, which a process with held values may not read.
bool valuesHeld();

// The texts in force of rows (read as readText does), keyed "group/key": what a parent hands such a
// process.
QMap<QString, QString> valuesOf(const std::vector<Spec>& rows);

}  // namespace Setting
