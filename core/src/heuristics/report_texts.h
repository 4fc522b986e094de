#pragma once
// Fixed details of reports: texts without placeholders, so that a stored
// report can be rendered again in another language from the text alone
// (report_language.h). The not-run texts shared by several checks are here;
// a check registers its own with one FixedDetails object beside them.
#include <array>
#include <initializer_list>

#include "text/texts.h"

namespace bjw {

// A body check on a message whose text is empty.
inline constexpr Texts kBodyNotLoaded{"kein Mailtext geladen", "no mail body loaded", "aucun corps de mail chargé",
                                      "no se cargó el cuerpo del correo", "nessun corpo della mail caricato"};
// A body check on a message rated from its headers alone: the scan fetched no text.
inline constexpr Texts kBodyNotFetched{"Mailtext beim Scan nicht abgerufen", "mail text not fetched during the scan",
                                       "texte du mail non récupéré lors de l'analyse",
                                       "texto del correo no descargado durante el análisis",
                                       "testo della mail non scaricato durante la scansione"};
inline constexpr Texts kLinksNotChecked{"kein Mailtext geladen - Pruefung uebersprungen",
                                        "no mail text loaded - check skipped",
                                        "aucun texte de mail chargé - vérification ignorée",
                                        "no se cargó texto del correo - verificación omitida",
                                        "nessun testo della mail caricato - controllo saltato"};
inline constexpr Texts kDeliveryNotificationSkipped{
    "automatisierte Zustellbenachrichtigung - Textpruefung übersprungen",
    "automated delivery notification - text check skipped",
    "notification de remise automatisée - vérification du texte ignorée",
    "notificación de entrega automatizada - verificación de texto omitida",
    "notifica di consegna automatizzata - verifica del testo saltata",
};
// The detail of a check that needs the sender's domain and finds none.
inline constexpr Texts kNoSenderDomain{"keine Absenderadresse mit Domain vorhanden",
                                       "no sender address with a domain present",
                                       "aucune adresse d'expéditeur avec domaine présente",
                                       "no hay dirección de remitente con dominio",
                                       "nessun indirizzo mittente con dominio presente"};

inline constexpr std::array<const Texts*, 5> kFixedReportTexts = {
    &kBodyNotLoaded, &kBodyNotFetched, &kLinksNotChecked, &kDeliveryNotificationSkipped, &kNoSenderDomain};

// Registers a file's fixed details, at namespace scope before main (one object
// a file, named after it, so that unity batches keep the names apart):
//   const FixedDetails kRatwareFixedDetails{&kNoRatware};
// The texts must live as long as the program (constexpr tables do).
struct FixedDetails {
  FixedDetails(std::initializer_list<const Texts*> texts);
};

}  // namespace bjw
