// The window's CRT view: SDL's GL context, a texture of the VGA frame and
// the shared shader drawn as one triangle over the whole drawable.
#include "frontend/window/crt_gl.h"

#include <SDL_opengl.h>

#include <type_traits>

#include "frontend/common/crt_view.h"

namespace window {

// The entry points the view uses, fetched from the driver at run time.
struct CrtPresenter::Gl {
  // decltype of the address only takes the function's type, calling convention included. The
  // operand is not evaluated, so the program gets no link reference to a GL library from it.
  decltype(&::glClear) Clear = nullptr;
  decltype(&::glClearColor) ClearColor = nullptr;
  decltype(&::glViewport) Viewport = nullptr;
  decltype(&::glGenTextures) GenTextures = nullptr;
  decltype(&::glDeleteTextures) DeleteTextures = nullptr;
  decltype(&::glBindTexture) BindTexture = nullptr;
  decltype(&::glTexParameteri) TexParameteri = nullptr;
  decltype(&::glTexImage2D) TexImage2D = nullptr;
  decltype(&::glTexSubImage2D) TexSubImage2D = nullptr;
  decltype(&::glPixelStorei) PixelStorei = nullptr;
  decltype(&::glDrawArrays) DrawArrays = nullptr;
  // Entry points later than GL 1.1 take their pointer types from the PFN typedefs instead.
  PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
  PFNGLCREATESHADERPROC CreateShader = nullptr;
  PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
  PFNGLCOMPILESHADERPROC CompileShader = nullptr;
  PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
  PFNGLDELETESHADERPROC DeleteShader = nullptr;
  PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
  PFNGLATTACHSHADERPROC AttachShader = nullptr;
  PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
  PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
  PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
  PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
  PFNGLUSEPROGRAMPROC UseProgram = nullptr;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
  PFNGLUNIFORM1IPROC Uniform1i = nullptr;
  PFNGLUNIFORM2IPROC Uniform2i = nullptr;
  PFNGLUNIFORM4IPROC Uniform4i = nullptr;
  PFNGLUNIFORM1FPROC Uniform1f = nullptr;
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
  PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
  PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;

  // Looks up every entry point even after a failure, and leaves in `missing` the name of the first
  // one not found. `missing` is untouched when all are there. The context must have been created
  // before, as SDL asks for lookups.
  bool Load(std::string& missing) {
    bool ok = true;
    auto get = [&](auto& f, const char* name) {
      // `f` is a reference to the member, so decltype gives a reference type; the cast needs the
      // plain pointer type under it.
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(SDL_GL_GetProcAddress(name));
      if (!f && ok) missing = name;
      ok = ok && f;
    };
    get(Clear, "glClear");
    get(ClearColor, "glClearColor");
    get(Viewport, "glViewport");
    get(GenTextures, "glGenTextures");
    get(DeleteTextures, "glDeleteTextures");
    get(BindTexture, "glBindTexture");
    get(TexParameteri, "glTexParameteri");
    get(TexImage2D, "glTexImage2D");
    get(TexSubImage2D, "glTexSubImage2D");
    get(PixelStorei, "glPixelStorei");
    get(DrawArrays, "glDrawArrays");
    get(ActiveTexture, "glActiveTexture");
    get(CreateShader, "glCreateShader");
    get(ShaderSource, "glShaderSource");
    get(CompileShader, "glCompileShader");
    get(GetShaderiv, "glGetShaderiv");
    get(GetShaderInfoLog, "glGetShaderInfoLog");
    get(DeleteShader, "glDeleteShader");
    get(CreateProgram, "glCreateProgram");
    get(AttachShader, "glAttachShader");
    get(LinkProgram, "glLinkProgram");
    get(GetProgramiv, "glGetProgramiv");
    get(GetProgramInfoLog, "glGetProgramInfoLog");
    get(DeleteProgram, "glDeleteProgram");
    get(UseProgram, "glUseProgram");
    get(GetUniformLocation, "glGetUniformLocation");
    get(Uniform1i, "glUniform1i");
    get(Uniform2i, "glUniform2i");
    get(Uniform4i, "glUniform4i");
    get(Uniform1f, "glUniform1f");
    get(GenVertexArrays, "glGenVertexArrays");
    get(BindVertexArray, "glBindVertexArray");
    get(DeleteVertexArrays, "glDeleteVertexArrays");
    return ok;
  }
};

namespace {

// The attributes are SDL's global state, read when a context is made, so they are set before the
// call. Each try sets all three, so that the ES try leaves nothing of the 3.3 core request behind.
// Returns null on failure; on success the new context is current.
SDL_GLContext CreateContext(SDL_Window* window, bool es) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
  return SDL_GL_CreateContext(window);
}

// Returns the shader's name, which the caller must delete, or 0 with `error` set; GL never names a
// shader 0.
unsigned Compile(const CrtPresenter::Gl& gl, GLenum kind, const std::string& source, std::string& error) {
  const GLuint shader = gl.CreateShader(kind);
  const char* text = source.c_str();
  // Null lengths mean that the text ends at its terminating zero. GL copies it here, so `source`
  // need not outlive the call.
  gl.ShaderSource(shader, 1, &text, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[1024] = {};
  gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
  error = std::string("the shader does not compile: ") + log;
  gl.DeleteShader(shader);
  return 0;
}

}  // namespace

std::unique_ptr<CrtPresenter> CrtPresenter::Create(SDL_Window* window, std::string& error) {
  // The constructor is private, out of reach of std::make_unique.
  std::unique_ptr<CrtPresenter> p(new CrtPresenter);
  p->window_ = window;
  p->context_ = CreateContext(window, false);
  if (!p->context_) {
    // Build picks the GLSL dialect by this flag, so it has to agree with the context that is made.
    p->es_ = true;
    p->context_ = CreateContext(window, true);
  }
  if (!p->context_) {
    error = SDL_GetError();
    return nullptr;
  }
  // Swaps wait for the vertical retrace where the driver allows it; a refusal is not treated as an
  // error.
  SDL_GL_SetSwapInterval(1);
  // On failure `p` is destroyed here, and the destructor frees the context and whatever Build had
  // made by then.
  if (!p->Build(error)) return nullptr;
  return p;
}

// Needs the context current. A failure part way leaves the finished objects in the members for the
// destructor.
bool CrtPresenter::Build(std::string& error) {
  gl_ = std::make_unique<Gl>();
  std::string missing;
  if (!gl_->Load(missing)) {
    error = "the driver has no " + missing;
    return false;
  }
  const Gl& gl = *gl_;
  const frontend::GlslDialect dialect = es_ ? frontend::GlslDialect::kEs300 : frontend::GlslDialect::kDesktop330;
  const unsigned vertex = Compile(gl, GL_VERTEX_SHADER, frontend::CrtVertexShader(dialect), error);
  // A failed vertex shader skips this compile, so `error` keeps the vertex shader's log.
  const unsigned fragment = vertex ? Compile(gl, GL_FRAGMENT_SHADER, frontend::CrtFragmentShader(dialect), error) : 0;
  if (!fragment) {
    if (vertex) gl.DeleteShader(vertex);
    return false;
  }
  program_ = gl.CreateProgram();
  gl.AttachShader(program_, vertex);
  gl.AttachShader(program_, fragment);
  gl.LinkProgram(program_);
  // Deleting an attached shader only marks it; GL frees it along with the program, which still
  // holds it.
  gl.DeleteShader(vertex);
  gl.DeleteShader(fragment);
  GLint linked = 0;
  gl.GetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024] = {};
    gl.GetProgramInfoLog(program_, sizeof log, nullptr, log);
    error = std::string("the shader does not link: ") + log;
    return false;
  }
  // A uniform the linker dropped gives -1, and GL silently ignores values set at -1.
  u_source_ = gl.GetUniformLocation(program_, "uSource");
  u_source_size_ = gl.GetUniformLocation(program_, "uSourceSize");
  u_shown_ = gl.GetUniformLocation(program_, "uShown");
  u_output_height_ = gl.GetUniformLocation(program_, "uOutputHeight");
  u_scanlines_ = gl.GetUniformLocation(program_, "uScanlines");
  u_strength_ = gl.GetUniformLocation(program_, "uStrength");
  u_spot_sigma_ = gl.GetUniformLocation(program_, "uSpotSigma");
  u_light_ = gl.GetUniformLocation(program_, "uLight");
  gl.GenVertexArrays(1, &vertex_array_);
  gl.GenTextures(1, &texture_);
  gl.GenTextures(1, &light_texture_);
  // The frame's rows are packed at 3 bytes a pixel. With GL's default alignment of 4, a row of 322
  // pixels (966 bytes) would be read as 968 and the picture would shear. Upload relies on this
  // setting too.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The order matters: light_texture_ comes last and stays bound, so the table uploaded after the
  // loop goes into it.
  for (const unsigned texture : {texture_, light_texture_}) {
    gl.BindTexture(GL_TEXTURE_2D, texture);
    // texelFetch reads the texels as they are; a texture needs complete
    // filtering state all the same.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // ES 3.0 cannot filter 32-bit float textures, so with linear filtering the light table's
    // texture would be incomplete.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // The light of each code, from the CPU model's own table: the frame goes
  // up as it is and the shader looks its bytes up.
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 256, 1, 0, GL_RED, GL_FLOAT, frontend::LinearLightTable());
  return true;
}

CrtPresenter::~CrtPresenter() {
  if (context_) {
    // Build makes objects only after Load has found every entry point, so a nonzero name below
    // implies that its delete function is there. The objects go before the context they belong to.
    if (gl_ && gl_->DeleteProgram) {
      if (program_) gl_->DeleteProgram(program_);
      if (vertex_array_) gl_->DeleteVertexArrays(1, &vertex_array_);
      if (texture_) gl_->DeleteTextures(1, &texture_);
      if (light_texture_) gl_->DeleteTextures(1, &light_texture_);
    }
    SDL_GL_DeleteContext(context_);
  }
}

bool CrtPresenter::Upload(const pc::Frame& frame) {
  // Widened to size_t before multiplying, so the product is not computed in int. A 720x400 frame
  // needs 864000 bytes; a shorter buffer would have GL read past its end.
  if (frame.width <= 0 || frame.height <= 0 || frame.rgb.size() < size_t(frame.width) * size_t(frame.height) * 3)
    return false;
  const Gl& gl = *gl_;
  gl.BindTexture(GL_TEXTURE_2D, texture_);
  // The stored size starts at 0x0, so the first frame always allocates the texture; later frames
  // of the same size only overwrite its texels.
  if (frame.width != source_w_ || frame.height != source_h_) {
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, frame.width, frame.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                  frame.rgb.data());
    source_w_ = frame.width;
    source_h_ = frame.height;
  } else {
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
  }
  return true;
}

bool CrtPresenter::Draw() {
  const Gl& gl = *gl_;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_, &w, &h);
  // A software driver may take a new drawable size only at the swap after
  // it, so the picture is drawn again at the next presents after a resize.
  if (w != drawn_w_ || h != drawn_h_) redraws_ = kRedrawsAfterResize;
  drawn_w_ = w;
  drawn_h_ = h;
  // Read before the count goes down: after a resize this Draw and the next two return true,
  // leaving 2, 1 and 0, and the fourth returns false. Another resize starts the count again.
  const bool again = redraws_ > 0;
  if (again) --redraws_;
  gl.Viewport(0, 0, w, h);
  gl.ClearColor(0, 0, 0, 1);
  // The back buffer's contents are undefined after a swap, so all of it is cleared each time,
  // which also blackens what lies outside the picture.
  gl.Clear(GL_COLOR_BUFFER_BIT);
  const frontend::CrtGeometry g = frontend::ComputeCrtGeometry(source_w_, source_h_, w, h);
  // With no picture area the drawable stays black, but the redraws still owed are reported.
  if (g.shown.w <= 0 || g.shown.h <= 0) return again;
  gl.UseProgram(program_);
  // Samplers take texture unit numbers, not texture names; 0 and 1 match the units bound below.
  gl.Uniform1i(u_source_, 0);
  gl.Uniform1i(u_light_, 1);
  gl.Uniform2i(u_source_size_, g.source_w, g.source_h);
  gl.Uniform4i(u_shown_, g.shown.x, g.shown.y, g.shown.w, g.shown.h);
  gl.Uniform1i(u_output_height_, h);
  gl.Uniform1i(u_scanlines_, g.scanlines);
  gl.Uniform1f(u_strength_, g.strength);
  gl.Uniform1f(u_spot_sigma_, g.spot_sigma_px);
  gl.ActiveTexture(GL_TEXTURE1);
  gl.BindTexture(GL_TEXTURE_2D, light_texture_);
  // Unit 0 is bound last and stays active, so the next Upload binds there and leaves the light
  // table on unit 1.
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, texture_);
  // A core context refuses to draw without a vertex array bound. This one has no attributes: the
  // vertex shader gets no buffer data for the three vertices.
  gl.BindVertexArray(vertex_array_);
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  return again;
}

void CrtPresenter::Present() { SDL_GL_SwapWindow(window_); }

}  // namespace window
