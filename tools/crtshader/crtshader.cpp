// Writes crt_shader.js: the CRT view's GLSL ES 3.00 shaders and the numbers
// the page needs to place and fade the view, as an ES module.
// Usage: kv-crtshader OUT.js
#include <cstdio>
#include <string>

#include "frontend/common/crt_view.h"

namespace {

// A JavaScript template literal holding `text` as it is.
std::string TemplateLiteral(const std::string& text) {
  std::string out = "`";
  for (const char c : text) {
    if (c == '`' || c == '\\' || c == '$') out += '\\';
    out += c;
  }
  return out + "`";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kv-crtshader OUT.js\n");
    return 64;
  }
  using frontend::CrtSettings;
  using frontend::GlslDialect;
  std::string js = "// Made by kv-crtshader from frontend/common/crt_view.cpp; not to be edited.\n";
  js += "export const kCrtVertexShader = " + TemplateLiteral(frontend::CrtVertexShader(GlslDialect::kEs300)) + ";\n";
  js += "export const kCrtFragmentShader = " + TemplateLiteral(frontend::CrtFragmentShader(GlslDialect::kEs300)) +
        ";\n";
  char numbers[256];
  std::snprintf(numbers, sizeof numbers,
                "export const kCrtSettings = Object.freeze({ gamma: %.9g, spotSigma640: %.9g, "
                "sharpPixelsPerPair: %.9g, fullStrengthPixelsPerPair: %.9g });\n",
                double(CrtSettings::kGamma), double(CrtSettings::kSpotSigma640),
                double(CrtSettings::kSharpPixelsPerPair), double(CrtSettings::kFullStrengthPixelsPerPair));
  js += numbers;
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f || std::fwrite(js.data(), 1, js.size(), f) != js.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "kv-crtshader: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
