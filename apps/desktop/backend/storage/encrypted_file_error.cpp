#include "storage/encrypted_file_error.h"

namespace bjw {

std::string EncryptedFileError::text() const {
  switch (kind) {
    case Kind::NotEncrypted: return "Datei ist kein verschluesseltes BrenviaJunkwarden-Backup";
    case Kind::UnsupportedVersion:
      return "Backup-Format Version " + std::to_string(value) +
             " wird von dieser App-Version nicht unterstuetzt";
    case Kind::Truncated: return "Datei ist abgeschnitten oder beschaedigt";
    case Kind::AuthenticationFailed: return "Passphrase falsch oder Datei veraendert";
    case Kind::PassphraseTooShort:
      return "Die Passphrase muss mindestens " + std::to_string(value) + " Zeichen lang sein";
    case Kind::InvalidKdfParams: return "Ungueltige Schluesselableitungs-Parameter in der Datei";
    case Kind::EncryptionFailed: return "Verschluesselung fehlgeschlagen";
    case Kind::KdfTooCostly: return "Die Schluesselableitung der Datei ist zu aufwendig";
  }
  return "Verschluesselung fehlgeschlagen";
}

}  // namespace bjw
