# Copies Dear ImGui's example FROM to TO with its demo window off at start.
file(READ ${FROM} source)
string(REPLACE "bool show_demo_window = true;" "bool show_demo_window = false;" changed "${source}")
if(changed STREQUAL source)
    message(FATAL_ERROR "${FROM}: no demo window to switch off")
endif()
file(WRITE ${TO} "${changed}")
