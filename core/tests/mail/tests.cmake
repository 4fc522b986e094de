# Peer tests of the mail library. The scripted TLS server runs inside its test
# binary; Dovecot, Mailutils and Cyrus are started by scripts/dovecot-peer,
# scripts/mailutils-peer and scripts/cyrus-peer from the test itself.
# The scripted TLS server, a library of its own: the mail, command, model-download
# and update tests link it instead of compiling it each.
if(BJW_TESTS AND NOT BJW_FUZZ)
  add_library(fake_tls_server STATIC ${CORE_TESTS}/mail/tls/fake_tls_server.cpp)
  bjw_defaults(fake_tls_server)
  target_include_directories(fake_tls_server PUBLIC ${CORE_TESTS}/mail/tls)
  target_link_libraries(fake_tls_server PUBLIC core_mail OpenSSL::SSL OpenSSL::Crypto)
endif()
bjw_tests(core_mail_tls_tests DIR ${CORE_TESTS}/mail/tls LIBS core_mail fake_tls_server LABELS peer tlsfake)
bjw_tests(core_mail_dovecot_tests DIR ${CORE_TESTS}/mail/dovecot LIBS core_mail LABELS peer dovecot slow)
bjw_tests(core_mail_mailutils_tests DIR ${CORE_TESTS}/mail/mailutils LIBS core_mail LABELS peer mailutils slow)
bjw_tests(core_mail_cyrus_tests DIR ${CORE_TESTS}/mail/cyrus LIBS core_mail LABELS peer cyrus slow)
