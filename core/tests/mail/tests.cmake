# Peer tests of the mail library. The scripted TLS server runs inside its test
# binary; Dovecot is started by scripts/dovecot-peer from the test itself.
bjw_tests(core_mail_tls_tests DIR ${CORE_TESTS}/mail/tls LIBS core_mail OpenSSL::SSL OpenSSL::Crypto
  SOURCES ${CORE_TESTS}/mail/tls/fake_tls_server.cpp LABELS peer tlsfake)
bjw_tests(core_mail_dovecot_tests DIR ${CORE_TESTS}/mail/dovecot LIBS core_mail LABELS peer dovecot slow)
