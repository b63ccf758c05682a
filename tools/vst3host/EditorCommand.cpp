#include "EditorCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <memory>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "EditorMonkey.h"
#include "EditorSession.h"
#include "HostFiles.h"
#include "Options.h"
#include "Platform/X11/X11Library.h"
#include "Vst3Host.h"

namespace ulm::vst3host {

using namespace Steinberg;

namespace {

enum Exit
{
    kOk = 0,
    kUsage = 2,
    kLoad = 3,
    kEditor = 4,
    kScript = 5,
    kMonkey = 6
};

constexpr double kFramePeriod = 1.0 / 40.0;

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "vst3host: %s\n", message.c_str());
    return code;
}

struct EditorOptions
{
    std::string bundle;
    long frames = 40;
    std::string screenshot;
    int32 width = 0;
    int32 height = 0;
    double scale = 0;
    std::string script;
    int16_t originX = 0;
    int16_t originY = 0;
    double pace = 1;
    bool audio = false;
    bool inactive = false;
    bool monkey = false;
    MonkeyOptions monkeyOptions;
    // The output that is the host's standard output, by the name it was given, and the descriptor it is written
    // through (-1: none).
    std::string standardOutput;
    int standardOutputFd = -1;
};

// The bundle, with the options before or after it.
bool parse(const std::vector<std::string>& args, EditorOptions& o, std::string& error)
{
    SingleOptions once;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if (a == "--audio")
        {
            o.audio = true;
            continue;
        }
        if (a == "--inactive")
        {
            o.inactive = true;
            continue;
        }
        if (a.rfind("--", 0) != 0)
        {
            if (!o.bundle.empty())
            {
                error = "unexpected argument '" + a + "'";
                return false;
            }
            o.bundle = a;
            continue;
        }
        if (i + 1 >= args.size())
        {
            error = "missing value after " + a;
            return false;
        }
        if (error = once.note(a); !error.empty())
            return false;
        const std::string& v = args[++i];
        char* end = nullptr;
        if (a == "--frames")
        {
            o.frames = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || o.frames < 1 || o.frames > 100000)
            {
                error = "bad frame count " + v;
                return false;
            }
        }
        else if (a == "--screenshot")
            o.screenshot = v;
        else if (a == "--script")
            o.script = v;
        else if (a == "--monkey")
        {
            const unsigned long long seed = std::strtoull(v.c_str(), &end, 10);
            const long actions = *end == ':' ? std::strtol(end + 1, &end, 10) : 500;
            if (v.empty() || !std::isdigit(uint8_t(v[0])) || *end || actions < 1 || actions > 10000000)
            {
                error = "bad monkey " + v + " (SEED[:ACTIONS])";
                return false;
            }
            o.monkey = o.audio = true;
            o.monkeyOptions.seed = seed;
            o.monkeyOptions.actions = actions;
        }
        else if (a == "--pace")
        {
            o.pace = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(o.pace >= 0.01 && o.pace <= 100))
            {
                error = "bad pace " + v;
                return false;
            }
        }
        else if (a == "--monkey-dump")
            o.monkeyOptions.dump = v;
        else if (a == "--monkey-shots")
            o.monkeyOptions.shots = v;
        else if (a == "--origin")
        {
            long px = std::strtol(v.c_str(), &end, 10);
            long py = *end == ',' ? std::strtol(end + 1, &end, 10) : -1;
            if (*end || px < 0 || py < 0 || px > 8192 || py > 8192)
            {
                error = "bad origin " + v + " (X,Y)";
                return false;
            }
            o.originX = int16_t(px);
            o.originY = int16_t(py);
        }
        else if (a == "--size")
        {
            long w = std::strtol(v.c_str(), &end, 10);
            long h = *end == 'x' ? std::strtol(end + 1, &end, 10) : 0;
            if (*end || w < 1 || h < 1 || w > 16384 || h > 16384)
            {
                error = "bad size " + v + " (WxH)";
                return false;
            }
            o.width = int32(w);
            o.height = int32(h);
        }
        else if (a == "--scale")
        {
            o.scale = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !std::isfinite(o.scale) || o.scale <= 0)
            {
                error = "bad scale " + v;
                return false;
            }
        }
        else
        {
            error = "unknown option " + a;
            return false;
        }
    }
    if (o.bundle.empty())
    {
        error = "editor needs a bundle";
        return false;
    }
    if (o.inactive && o.audio)
    {
        error = std::string("--inactive never activates the plug-in, which ") +
                (o.monkey ? "--monkey" : "--audio") + " needs";
        return false;
    }
    return true;
}

// Whether a picture's name says the format it is written in, PNG (".png" in any case).
bool namesPng(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".png";
}

// A script a monkey dumped may hold millions of lines; beyond this it is no script.
constexpr size_t kMaxScriptBytes = size_t(256) << 20;

// What the command reads and writes, checked before any work: a path that cannot be read or written is a bad
// argument, and no file written may be a file read or another file written. A PNG is never written into a pipe
// or device; a symbolic link is written through (the paths written become the links' targets).
int checkFiles(EditorOptions& o, std::vector<ScriptAction>& script)
{
    std::string error;
    if (const std::string problem = bundleProblem(o.bundle); !problem.empty())
        return fail(kUsage, problem);
    // The module and the bundle are read: nothing is written into them.
    std::vector<NamedFile> inputs = bundleInputs(o.bundle), outputs;
    if (!o.script.empty())
    {
        std::vector<char> bytes;
        if (const int e = readBounded(o.script, kMaxScriptBytes, bytes))
            return fail(failedWrite(e) ? kEditor : kUsage,
                        "cannot read the script " + o.script + ": " + reasonText(e));
        if (!parseScript(std::string(bytes.begin(), bytes.end()), script, error))
            return fail(kUsage, o.script + ": " + error);
        inputs.push_back({"the script", o.script});
    }
    // Pictures are written as PNG: a name says so, or the file it leads to does (/dev/stdout > shot.png); the
    // refusal says both.
    struct Picture
    {
        NamedFile file;
        std::string leadsTo;
        bool png;
    };
    std::vector<Picture> pictures;
    // An output that is the standard output keeps the name it was given, for the messages: it is written through
    // a descriptor taken once every name is checked. Any other is written where its name leads.
    auto output = [&](const char* role, std::string& path, bool inPlace, bool png = false) -> int {
        OutputTarget target;
        if (const int e = inspectOutput(path, inPlace, target))
        {
            // A picture is no pipe's: the pipe's reader is let go.
            if (target.exists && S_ISFIFO(target.mode))
                releaseReader(path);
            return fail(failedWrite(e) ? kEditor : kUsage,
                        std::string("cannot write ") + role + " " + path + ": " + reasonText(e));
        }
        outputs.push_back({role, path});
        if (png)
            pictures.push_back({outputs.back(), leadsTo(path, target), namesPng(path) || namesPng(target.name())});
        if (target.standardOutput)
            o.standardOutput = path;
        else
            path = target.path;
        return kOk;
    };
    if (!o.screenshot.empty())
        if (const int code = output("the screenshot", o.screenshot, false, true))
            return code;
    if (!o.monkeyOptions.dump.empty())
        if (const int code = output("the monkey's script", o.monkeyOptions.dump, true))
            return code;
    for (ScriptAction& a : script)
        if (a.op == ScriptAction::Op::capture)
            if (const int code = output("the capture", a.text, false, true))
                return code;
    if (!o.monkeyOptions.shots.empty()) outputs.push_back({"the monkey's pictures folder", o.monkeyOptions.shots});
    if (const std::string clash = findClash(inputs, outputs); !clash.empty()) return fail(kUsage, clash);
    // Written through a descriptor of its own, the report going to the standard error.
    if (!o.standardOutput.empty())
    {
        o.standardOutputFd = takeStandardOutput();
        if (o.standardOutputFd < 0)
            return fail(kUsage, "cannot write " + o.standardOutput + ": " + std::strerror(errno));
        if (o.monkeyOptions.dump == o.standardOutput)
            o.monkeyOptions.dumpFd = o.standardOutputFd;
    }
    for (const Picture& picture : pictures)
        if (!picture.png)
            return fail(kUsage, "cannot write " + picture.file.role + " " + picture.file.path + picture.leadsTo +
                                    ": it is written as PNG; give it a name ending in .png");
    // The monkey's pictures go into a folder, made now when its parent is there.
    if (const std::string& shots = o.monkeyOptions.shots; !shots.empty())
    {
        if (::mkdir(shots.c_str(), 0777) != 0 && errno != EEXIST)
            return fail(kUsage, "cannot make the folder " + shots + ": " + std::strerror(errno));
        struct stat st{};
        if (::stat(shots.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(kUsage, "cannot write into " + shots + ": it is not a folder");
        if (::faccessat(AT_FDCWD, shots.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return fail(kUsage, "cannot write into " + shots + ": " + std::strerror(errno));
    }
    return kOk;
}

} // namespace

bool editorAsksForHelp(const std::vector<std::string>& args)
{
    // The options parse() reads a value after.
    return asksForHelp(args, {"--frames", "--screenshot", "--script", "--monkey", "--pace", "--monkey-dump",
                              "--monkey-shots", "--origin", "--size", "--scale"});
}

int runEditor(const std::vector<std::string>& args, EditorCapture* capture)
{
    EditorOptions o;
    std::string error;
    if (!parse(args, o, error)) return fail(kUsage, error);
    std::vector<ScriptAction> script;
    if (const int code = checkFiles(o, script)) return code;

    // Random clicks change the plug-in's preferences: a monkey gets a folder of its own, gone afterwards.
    std::string prefs;
    if (o.monkey)
    {
        char name[] = "/tmp/vst3host-monkey-XXXXXX";
        if (!mkdtemp(name)) return fail(kEditor, "cannot make a preferences folder in /tmp");
        prefs = name;
        setenv("XDG_CONFIG_HOME", name, 1);
    }
    struct RemovePrefs
    {
        const std::string& path;
        ~RemovePrefs()
        {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } removePrefs{prefs};

    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return fail(kEditor, "the editor needs an X server: DISPLAY is not set");
    const platform::x11::Api& x = platform::x11::loadApi();
    if (!x.core) return fail(kEditor, "X is not available: " + x.coreError);

    std::unique_ptr<Module> module = Module::load(o.bundle, error);
    if (!module) return fail(kLoad, error);
    const int32 cls = module->firstEffectClass();
    if (cls < 0) return fail(kLoad, o.bundle + " has no audio effect class");
    std::unique_ptr<Instance> instance = Instance::create(*module, cls, error, true);
    if (!instance) return fail(kLoad, error);


    AudioBeside audio(*instance);
    if (o.audio && !audio.start(error)) return fail(kLoad, error);
    // Without audio the buses are set up all the same, as a host does before it opens an editor: a stereo
    // track's channels in and out, the plug-in active; no block is processed. --inactive opens the editor as a
    // host that never activates the plug-in does (the SDK's editor host): no bus arrangement, no set-up, no
    // activation, no latency read.
    Renderer idle(*instance);
    if (!o.audio && !o.inactive)
    {
        Renderer::Setup stereo;
        stereo.maxBlock = 256;
        stereo.processMode = Vst::kRealtime;
        // A plug-in that takes no stereo pair still shows its editor, as it offers itself.
        if (!idle.start(stereo, error))
            std::fprintf(stderr, "vst3host: the buses stay as the plug-in offers them: %s\n", error.c_str());
    }
    o.monkeyOptions.bundle = o.bundle;

    EditorSession session(*instance, x);
    if (o.standardOutputFd >= 0)
        session.writePicturesInto(o.standardOutput, o.standardOutputFd);
    EditorSession::Setup setup;
    setup.scale = o.scale;
    setup.originX = o.originX;
    setup.originY = o.originY;
    setup.pace = o.pace;
    o.monkeyOptions.pace = o.pace;
    setup.width = o.width;
    setup.height = o.height;
    // The user's view of the editor, captured from the screen: all of it on the screen.
    setup.onScreen = true;
    setup.readsLatency = !o.inactive;
    bool badArgument = false;
    if (!session.open(setup, error, &badArgument)) return fail(badArgument ? kUsage : kEditor, error);
    // What another run left held on the display is let go of as this one starts, whatever it then does: the
    // editor would see it held, and so would the next run's presses.
    if (!session.letGoOfHeld(error)) std::fprintf(stderr, "vst3host: warning: %s\n", error.c_str());
    session.run(o.frames * kFramePeriod);
    int code = kOk;
    if (!script.empty() && !session.play(script, error)) code = fail(kScript, o.script + ": " + error);
    // The script's end lets go of what it still holds, before its gestures are checked.
    session.releaseHeld();
    Gestures gestures;
    if (code == kOk && !script.empty() &&
        (!gestures.check(instance->handler().calls(), error) || !gestures.allEnded(error)))
        code = fail(kScript, o.script + ": " + error);
    if (code == kOk && o.monkey) code = runMonkey(session, audio, o.monkeyOptions);

    // The report first: a run whose report is lost writes no picture over an old one.
    if (code == kOk && !o.screenshot.empty())
        if (const std::string problem = reportProblem(); !problem.empty()) code = fail(kEditor, problem);
    if (code == kOk && !o.screenshot.empty() && !session.capturePng(o.screenshot, error)) code = fail(kEditor, error);
    if (code == kOk && capture && !session.capture(capture->rgbx, capture->width, capture->height))
        code = fail(kEditor, "the window could not be captured");
    if (!session.close(error)) code = fail(kEditor, error);
    audio.stop();
    return code;
}

} // namespace ulm::vst3host
