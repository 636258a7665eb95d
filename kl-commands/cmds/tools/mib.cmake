# The mib command. Included from kl-commands/cmds (and from the MIB tests, so
# that they build on their own); the guard keeps the targets single.
include_guard(GLOBAL)

# Views: JSON records, table rows and the inputs.snmp options.
kl_library(kl_mib_view
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mib_view.cpp
  DEPS kl_mib kl_core fmt::fmt nlohmann_json::nlohmann_json)

# The command routine, once the output routines are configured.
if(TARGET kl_output)
  kl_library(kl_mib_tool
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mib.cpp
    DEPS kl_mib_view kl_output kl_core)
endif()
