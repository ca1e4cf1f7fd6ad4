# Writes the bytes of the file IN as the body of fastLoaderImage() into the C++ file OUT.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " bytes "${hex}")
file(WRITE ${OUT} "// Made at build time from fastload.s; do not edit.\n"
                  "#include \"brick/fastload/fastloader.h\"\n\n"
                  "namespace tarvex {\n\n"
                  "QByteArray fastLoaderImage()\n{\n"
                  "    static const char bytes[] = {${bytes}};\n"
                  "    return QByteArray(bytes, sizeof bytes);\n}\n\n"
                  "} // namespace tarvex\n")
