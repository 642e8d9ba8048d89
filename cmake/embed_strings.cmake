# Writes a C++ source holding the English and German string tables verbatim.
file(READ ${EN} en_text)
file(READ ${DE} de_text)
set(delim "TMSTRINGS")
file(WRITE ${OUT}.tmp
"// Generated from resources/strings/en.tsv and de.tsv; do not edit.\n"
"#include <string_view>\n"
"namespace trackmend::strings_data {\n"
"extern const std::string_view kEnglish;\n"
"extern const std::string_view kGerman;\n"
"const std::string_view kEnglish = R\"${delim}(${en_text})${delim}\";\n"
"const std::string_view kGerman = R\"${delim}(${de_text})${delim}\";\n"
"}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
