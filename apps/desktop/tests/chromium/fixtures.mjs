// Findings records and accounts for the mails-view tests, built from defaults so that each
// test names only the fields it is about.
export const ACCOUNT_A = "11111111-1111-4111-8111-111111111111";
export const ACCOUNT_B = "22222222-2222-4222-8222-222222222222";
export const ACCOUNTS = [
  { id: ACCOUNT_A, label: "Privat", protocol: "imap", host: "127.0.0.1", port: 993, username: "a", enabled: true },
  { id: ACCOUNT_B, label: "Arbeit", protocol: "pop3", host: "127.0.0.1", port: 995, username: "b", enabled: true },
];

export function record(over = {}) {
  const id = over.message_id ?? "1";
  return {
    account_id: ACCOUNT_A, account_label: "Privat", message_id: id, subject: `Mail ${id}`,
    from_address: "someone@example.org", scanned_at_unix: 1764580000, received_at_unix: 1764570000,
    result: { message_id: id, findings: [], checks: [] }, risk_score: 10, risk_band: "Green",
    user_override: null, seen: true, ai_correction: null, auto_learned: null,
    ...over,
  };
}

export const STATUS = {
  uptime_seconds: 5, accounts_configured: 2, polling_active: false, open_findings: 3, poll_interval_minutes: 5,
  autostart_enabled: false, cuda_build: false, confirm_before_delete: true, autopilot_enabled: false,
  update_check_interval: null, update_auto_install: false, preferred_mail_client: null, autostart_state: "missing",
};
