#pragma once

#include <vector>

struct CertificateInfo;

// Makes the desktop GUI answer every GUI-bridge question of the lower layers: the PIN
// (guiEnterPin), the save dialog (guiSaveFileAs), the decryption certificate
// (guiChooseDecryptionCertificate) and the signing dialogs of the request controllers.
// Start-up calls it once, before the first request.
void registerGuiBridge();

// Appends the certificates the signing library lists for a certificate dialog of
// dialogType (DLG_TYPE_SIGNATURE, _ENCRYPTION, _DECRYPTION or _SSL), with the user's listing
// preferences: expired certificates ("show_expired", default "true") and duplicates
// ("show_duplicate", default "true") from the per-user settings, every chain checked
// ([common] check_all_chains, default "false"); only the exact text "true" counts.
void loadCertificateList(std::vector<CertificateInfo>& out, int dialogType);
