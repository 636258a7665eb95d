# The mib command, included from kl-commands/cmds.
include_guard(GLOBAL)

# Views: JSON records, table rows and the inputs.snmp options.
kl_library(kl_mib_view
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mib_view.cpp
  DEPS kl_mib kl_output kl_core fmt::fmt nlohmann_json::nlohmann_json)

# The command routine.
kl_library(kl_mib_tool
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mib.cpp
  DEPS kl_mib_view kl_api kl_output kl_core)

if(KL_BUILD_TESTS)
  kl_test(kl_mib_tool_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/mib_view_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/mib_command_test.cpp
    DEPS kl_mib_tool)
endif()
