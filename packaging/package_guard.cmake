# Read by cpack before it packages anything: refuses what must not become a package.
if(CPACK_KEVO_REFUSE_TEST_CA)
  message(FATAL_ERROR
    "This library embeds the generated test CA set, which must never reach a shop. "
    "Configure with -DVIMRAEXT_CA_BUNDLE=<PEM file of the production CA certificates>, "
    "or with -DVIMRA_TEST_PACKAGE=ON for a package named and versioned as a test package (kevo-servis-testca).")
endif()
# The unit and the environment file name the paths of a /usr installation.
if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "A Debian package installs under /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr.")
endif()
