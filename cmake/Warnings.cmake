# Warnings for the project's own targets. JUCE's headers come in as system headers, so its
# own warnings (GCC 12's -Wdangling-pointer among them) stay out of our output.
add_library(updater_warnings INTERFACE)
target_compile_options(updater_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion>)
