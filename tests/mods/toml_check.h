// Reads a file with Python's tomllib and returns its data as compact, key-sorted JSON, or
// "ERROR: ..." when tomllib refuses it: the check that a file the manager wrote is TOML.
#pragma once
#include <cstdio>
#include <string>

inline std::string toml_as_json(const std::string &path) {
  std::string command = "python3 -c 'import json,sys,tomllib\n"
                        "try:\n"
                        "  d=tomllib.load(open(sys.argv[1],\"rb\"))\n"
                        "  print(json.dumps(d,sort_keys=True,separators=(\",\",\":\")),end=\"\")\n"
                        "except Exception as e:\n"
                        "  print(\"ERROR: \"+str(e),end=\"\")' '" + path + "'";
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}
