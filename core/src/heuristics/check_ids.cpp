#include "heuristics/check_ids.h"

#include <vector>

namespace bjw {

const std::array<CheckInfo, kCheckCount> kChecks = {{
    {check_id::kAuthHeaders,
     {"Authentifizierung (SPF/DKIM/DMARC)", "Authentication (SPF/DKIM/DMARC)", "Authentification (SPF/DKIM/DMARC)",
      "Autenticación (SPF/DKIM/DMARC)", "Autenticazione (SPF/DKIM/DMARC)"}},
    {check_id::kAttachments, {"Anhänge", "Attachments", "Pièces jointes", "Archivos adjuntos", "Allegati"}},
    {check_id::kDomain,
     {"Absenderdomain", "Sender domain", "Domaine de l'expéditeur", "Dominio del remitente", "Dominio del mittente"}},
    {.id = check_id::kContentSignals,
     .label = {"Inhaltssignale", "Content signals", "Signaux de contenu", "Señales de contenido",
               "Segnali di contenuto"},
     .cleared_by_learned_clean = true},
    {.id = check_id::kCodeIdentityMismatch,
     .label = {"Code-Mail mit unpassender Identität", "Code email with mismatched identity",
               "E-mail de code avec identité incohérente", "Correo de código con identidad no coincidente",
               "Mail con codice e identità non corrispondente"},
     .forces_stage2 = true, .cleared_by_learned_clean = true},
    {.id = check_id::kServerSpamFlag,
     .label = {"Server-Spam-Markierung", "Server spam flag", "Marquage spam du serveur", "Marca de spam del servidor",
               "Contrassegno spam del server"},
     .forces_stage2 = true},
    {.id = check_id::kReplyToMismatch,
     .label = {"Reply-To vs. Absenderdomain", "Reply-To vs. sender domain", "Reply-To vs domaine de l'expéditeur",
               "Reply-To vs. dominio del remitente", "Reply-To vs dominio del mittente"},
     .forces_stage2 = true},
    {.id = check_id::kRatwareHeaders,
     .label = {"Spuren von Spam-Software in den Kopfzeilen", "Spam software traces in the headers",
               "Traces de logiciel de spam dans les en-têtes", "Rastros de software de spam en los encabezados",
               "Tracce di software di spam nelle intestazioni"},
     .forces_stage2 = true},
    {check_id::kBlocklist,
     {"Blacklist-Abgleich", "Blocklist match", "Comparaison avec les listes noires", "Comparación con listas negras",
      "Confronto con le blacklist"}},
    {check_id::kSenderIpReputation,
     {"Absender-IP-Reputation", "Sender IP reputation", "Réputation de l'IP de l'expéditeur",
      "Reputación de la IP del remitente", "Reputazione IP del mittente"}},
    {.id = check_id::kSelfSenderSpoof,
     .label = {"Absender = eigene Postfach-Domain?", "Sender = own mailbox domain?",
               "Expéditeur = domaine de sa propre boîte mail ?", "¿Remitente = dominio de la propia cuenta?",
               "Mittente = dominio della propria casella?"},
     .forces_stage2 = true},
    {.id = check_id::kLearnedSpam,
     .label = {"Persönliche Spam-Lernliste", "Personal spam learning list",
               "Liste d'apprentissage personnelle du spam", "Lista personal de aprendizaje de spam",
               "Elenco personale di apprendimento dello spam"},
     .forces_stage2 = true},
    {check_id::kLearnedClean,
     {"Persönliche Sauber-Lernliste", "Personal clean learning list",
      "Liste d'apprentissage personnelle des e-mails légitimes", "Lista personal de aprendizaje de correos legítimos",
      "Elenco personale di apprendimento delle mail legittime"}},
    {check_id::kSenderTrust,
     {"Absender-Vertrauen (Whitelist + Authentifizierung)", "Sender trust (whitelist + authentication)",
      "Confiance dans l'expéditeur (liste blanche + authentification)",
      "Confianza en el remitente (lista blanca + autenticación)",
      "Fiducia nel mittente (whitelist + autenticazione)"}},
    {check_id::kNewsletterProof,
     {"Newsletter-Nachweis", "Newsletter proof", "Preuve de newsletter", "Prueba de boletín", "Prova di newsletter"}},
    {check_id::kDmarcReport,
     {"DMARC-Bericht: Echtheit", "DMARC report: authenticity", "Rapport DMARC : authenticité",
      "Informe DMARC: autenticidad", "Report DMARC: autenticità"}},
    {.id = check_id::kLinkMismatch,
     .label = {"Linktext/Adresse vs. tatsächliches Ziel", "Link text/address vs. actual target",
               "Texte du lien/adresse vs cible réelle", "Texto del enlace/dirección vs. destino real",
               "Testo del link/indirizzo vs. destinazione reale"},
     .stage2 = true},
    {.id = check_id::kBodySignals,
     .label = {"Mailtext-Signale", "Body text signals", "Signaux du corps du texte", "Señales del cuerpo del texto",
               "Segnali nel corpo del testo"},
     .stage2 = true, .skips_delivery_notifications = true},
    {.id = check_id::kBodyBrandMismatch,
     .label = {"Markenname im Mailtext vs. Absenderdomain", "Brand name in mail body vs. sender domain",
               "Nom de marque dans le corps du mail vs domaine de l'expéditeur",
               "Nombre de marca en el cuerpo del correo vs. dominio del remitente",
               "Nome del marchio nel corpo della mail vs dominio del mittente"},
     .stage2 = true, .skips_delivery_notifications = true, .cleared_by_learned_clean = true},
    {.id = check_id::kCallbackScam,
     .label = {"Rückruf-Masche (Sicherheitsmeldung + Telefonnummer statt Link)",
               "Callback scam (security notice + phone number instead of link)",
               "Arnaque au rappel (alerte sécurité + numéro de téléphone au lieu d'un lien)",
               "Estafa de devolución de llamada (aviso de seguridad + teléfono en vez de enlace)",
               "Truffa del richiamo (avviso di sicurezza + numero di telefono invece di un link)"},
     .stage2 = true, .skips_delivery_notifications = true},
    {.id = check_id::kHiddenFiller,
     .label = {"Versteckter Fülltext / Verschleierung", "Hidden filler text / obfuscation",
               "Texte de remplissage caché / dissimulation", "Texto de relleno oculto / ofuscación",
               "Testo di riempimento nascosto / offuscamento"},
     .stage2 = true, .skips_delivery_notifications = true},
    {.id = check_id::kLocalLlm,
     .label = {"KI-Analyse (Stufe 2)", "AI analysis (stage 2)", "Analyse IA (étape 2)", "Análisis de IA (etapa 2)",
               "Analisi IA (fase 2)"},
     .stage2 = true},
}};

std::span<const std::string_view> body_check_ids() {
  static const std::vector<std::string_view> ids = [] {
    std::vector<std::string_view> out;
    for (const CheckInfo& info : kChecks)
      if (info.stage2 && info.id != check_id::kLocalLlm) out.push_back(info.id);
    return out;
  }();
  return ids;
}

const CheckInfo* find_check(std::string_view id) {
  for (const CheckInfo& info : kChecks) {
    if (info.id == id) return &info;
  }
  return nullptr;
}

bool forces_stage2(std::string_view id) {
  const CheckInfo* info = find_check(id);
  return info != nullptr && info->forces_stage2;
}

std::string_view check_label(std::string_view id, Lang lang) {
  const CheckInfo* info = find_check(id);
  return info != nullptr ? info->label.in(lang) : id;
}

}  // namespace bjw
