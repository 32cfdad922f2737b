# Test public-key infrastructure, generated into <build>/test-pki by
# cmake/make-test-pki.sh with the openssl command-line tool. It is made once and
# again only when a file is missing or the script changes. No private key of it
# is ever committed.
#
# Files in ${VIMRA_TEST_PKI_DIR} (certificates PEM, keys unencrypted PKCS#8 PEM;
# RSA 2048, SHA-256):
#   root1.pem .. root3.pem                 self-signed roots, valid until 2039-12-31
#   intermediate1.pem .. intermediate3.pem intermediate N under root N, until 2035-12-31
#   ca-bundle.pem                          the six CA certificates above, concatenated
#   ecr-KQ0000000001-ca1.pem / .key        simulated ECR (default serial) under intermediate 1
#   ecr-KQ0000000001-ca2.pem / .key        the same serial under intermediate 2
#   ecr-KQ0000000001-ca3.pem / .key        the same serial under intermediate 3
#   ecr-ZW0000000001.pem / .key            a T870 serial, under intermediate 2
#   ecr-KQ0000000002.pem / .key            a second serial, under intermediate 3
#   expired.pem / .key                     serial KQ0000000001 under intermediate 1,
#                                          valid only 2020-01-01 to 2021-01-01
#   outsider.pem / .key                    self-signed, no CA of the set issued it
#   root*.key, intermediate*.key           the CA keys (for tests that issue more)
# Device certificates carry the serial number as their common name.
#
# Cache variables (INTERNAL) for code that compiles the paths in:
#   VIMRA_TEST_PKI_DIR, VIMRA_TEST_PKI_CA_BUNDLE,
#   VIMRA_TEST_PKI_ECR_CERT / VIMRA_TEST_PKI_ECR_KEY (KQ0000000001 under intermediate 1).
# Targets that read the files at run time add a dependency on `vimra_test_pki`.

find_program(VIMRA_OPENSSL_PROGRAM openssl REQUIRED)

set(VIMRA_TEST_PKI_DIR ${CMAKE_BINARY_DIR}/test-pki CACHE INTERNAL "Generated test PKI")
set(VIMRA_TEST_PKI_CA_BUNDLE ${VIMRA_TEST_PKI_DIR}/ca-bundle.pem CACHE INTERNAL "Test CA set")
set(VIMRA_TEST_PKI_ECR_CERT ${VIMRA_TEST_PKI_DIR}/ecr-KQ0000000001-ca1.pem
    CACHE INTERNAL "Certificate of the simulated ECR")
set(VIMRA_TEST_PKI_ECR_KEY ${VIMRA_TEST_PKI_DIR}/ecr-KQ0000000001-ca1.key
    CACHE INTERNAL "Key of the simulated ECR")

set(_vimra_test_pki_outputs ${VIMRA_TEST_PKI_CA_BUNDLE})
foreach(_name IN ITEMS root1 root2 root3 intermediate1 intermediate2 intermediate3
        ecr-KQ0000000001-ca1 ecr-KQ0000000001-ca2 ecr-KQ0000000001-ca3
        ecr-ZW0000000001 ecr-KQ0000000002 expired outsider)
  list(APPEND _vimra_test_pki_outputs
       ${VIMRA_TEST_PKI_DIR}/${_name}.pem ${VIMRA_TEST_PKI_DIR}/${_name}.key)
endforeach()

add_custom_command(
  OUTPUT ${_vimra_test_pki_outputs}
  COMMAND ${CMAKE_COMMAND} -E env OPENSSL=${VIMRA_OPENSSL_PROGRAM}
          sh ${CMAKE_CURRENT_LIST_DIR}/make-test-pki.sh ${VIMRA_TEST_PKI_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-test-pki.sh
  COMMENT "Generating the test PKI in ${VIMRA_TEST_PKI_DIR}"
  VERBATIM)
add_custom_target(vimra_test_pki ALL DEPENDS ${_vimra_test_pki_outputs})
