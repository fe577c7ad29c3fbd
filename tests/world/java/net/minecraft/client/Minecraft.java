package net.minecraft.client;

import java.io.File;
import java.io.IOException;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.io.Writer;
import java.lang.reflect.Constructor;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.text.SimpleDateFormat;
import java.util.ArrayList;
import java.util.Date;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import org.ferrowynd.worldmod.TickHandler;

// The test world's game, run by a real JVM. It records how it was started (argument vector, system
// properties, working folder) for the world's control API, then plays the behaviour a test set there. The
// behaviour file is rendered by tests/world/game.mjs, one "<command> <text>" per line.
public final class Minecraft {
    // The world's state folder; the world's bin/java sets it before handing over to the JVM.
    private static final String STATE_ENV = "FERROWYND_WORLD_GAME";

    private Minecraft() {}

    public static String argument(String[] args, String name) {
        for (int i = 0; i + 1 < args.length; i++)
            if (args[i].equals(name)) return args[i + 1];
        return null;
    }

    // A line the way the game's logger writes it, on the console and in logs/latest.log; a named logger
    // (the wrapper's, the loader's) shows its name after the level.
    public static void info(String thread, String logger, String message) {
        String time = new SimpleDateFormat("HH:mm:ss").format(new Date());
        String name = logger == null ? "" : " [" + logger + "]";
        line("[" + time + "] [" + thread + "/INFO]" + name + ": " + message);
    }

    public static void start(String entry, String[] args) {
        Thread.currentThread().setName("Client thread");
        String state = System.getenv(STATE_ENV);
        try {
            if (state != null) record(Paths.get(state), entry, args);
            String user = argument(args, "--username");
            info("Client thread", null, "Setting user: " + (user == null ? "Player" : user));
            info("Client thread", null, "LWJGL Version: 2.9.4");
            Path behaviour = state == null ? null : Paths.get(state, "game-behaviour.txt");
            if (behaviour == null || !Files.exists(behaviour)) {
                info("Client thread", null, "Stopping!");
                System.exit(0);
            }
            String dir = argument(args, "--gameDir");
            List<String> script = Files.readAllLines(behaviour, StandardCharsets.UTF_8);
            System.exit(play(script, Paths.get(state, "game-files"), new File(dir == null ? "." : dir)));
        } catch (IOException e) {
            System.err.println("world game: " + e);
            System.exit(3);
        }
    }

    private static int play(List<String> script, Path files, File gameDir) throws IOException {
        int code = 0;
        List<String[]> causes = new ArrayList<String[]>();
        for (String line : script) {
            int blank = line.indexOf(' ');
            String cmd = blank < 0 ? line : line.substring(0, blank);
            String rest = blank < 0 ? "" : line.substring(blank + 1);
            if (cmd.equals("out")) {
                System.out.println(rest);
            } else if (cmd.equals("err")) {
                System.err.println(rest);
            } else if (cmd.equals("log")) {
                appendLog(rest);
            } else if (cmd.equals("sleep")) {
                sleep(rest);
            } else if (cmd.equals("file")) {
                int at = rest.indexOf(' ');
                Path dest = Paths.get(rest.substring(at + 1));
                if (dest.getParent() != null) Files.createDirectories(dest.getParent());
                Files.copy(files.resolve(rest.substring(0, at)), dest, StandardCopyOption.REPLACE_EXISTING);
            } else if (cmd.equals("cause")) {
                int at = rest.indexOf(' ');
                if (at < 0) causes.add(new String[] {rest, null});
                else causes.add(new String[] {rest.substring(0, at), rest.substring(at + 1)});
            } else if (cmd.equals("crash")) {
                int at = rest.indexOf(' ');
                crash(rest.substring(at + 1), rest.substring(0, at).equals("mod"), causes, gameDir);
            } else if (cmd.equals("throw")) {
                Throwable t = failure(causes, rest.equals("mod"));
                // Uncaught, so the JVM itself reports it on stderr and ends with its own exit code.
                Minecraft.<RuntimeException>rethrow(t);
            } else if (cmd.equals("exit")) {
                code = Integer.parseInt(rest);
            }
        }
        System.out.flush();
        return code;
    }

    @SuppressWarnings("unchecked")
    private static <T extends Throwable> void rethrow(Throwable t) throws T {
        throw (T) t;
    }

    private static void sleep(String seconds) {
        try {
            Thread.sleep(Math.round(Double.parseDouble(seconds) * 1000));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private static void line(String text) {
        System.out.println(text);
        appendLog(text);
    }

    private static void appendLog(String text) {
        try {
            Files.createDirectories(Paths.get("logs"));
            Files.write(Paths.get("logs", "latest.log"), (text + "\n").getBytes(StandardCharsets.UTF_8),
                        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        } catch (IOException e) {
            System.err.println("world game: cannot write logs/latest.log: " + e);
        }
    }

    // ---- failures ----

    private static Throwable make(String[] layer, Throwable cause) {
        try {
            Class<?> type = Class.forName(layer[0]);
            if (!Throwable.class.isAssignableFrom(type))
                throw new IllegalArgumentException(layer[0] + " is not a Throwable");
            Constructor<?> make = type.getConstructor(String.class);
            Throwable t = (Throwable) make.newInstance(layer[1]);
            if (cause != null) t.initCause(cause);
            return t;
        } catch (ReflectiveOperationException | RuntimeException e) {
            System.err.println("world game: cannot make " + layer[0] + ": " + e);
            System.exit(3);
            return null;
        }
    }

    // The first cause is the outermost. The innermost starts in the game's tick (or a mod's handler on it),
    // and each outer one wraps the one below a frame further up, so the JVM writes the usual "Caused by:"
    // sections with their shared frames folded.
    private static Throwable failure(List<String[]> causes, boolean inMod) {
        try {
            run(causes, inMod);
        } catch (Throwable t) {
            return t;
        }
        throw new IllegalStateException("world game: a failure needs at least one cause");
    }

    private static void run(List<String[]> causes, boolean inMod) throws Throwable {
        runGameLoop(causes, inMod);
    }

    private static void runGameLoop(List<String[]> causes, boolean inMod) throws Throwable {
        runTick(causes, 0, inMod);
    }

    private static void runTick(List<String[]> causes, int i, boolean inMod) throws Throwable {
        if (i == causes.size() - 1) {
            Throwable t = make(causes.get(i), null);
            if (inMod) TickHandler.onTick(t);
            t.fillInStackTrace();
            throw t;
        }
        try {
            runTick(causes, i + 1, inMod);
        } catch (Throwable below) {
            Throwable t = make(causes.get(i), below);
            t.fillInStackTrace();
            throw t;
        }
    }

    // ---- crash reports, laid out as the game writes them ----

    private static void crash(String description, boolean inMod, List<String[]> causes, File gameDir)
        throws IOException {
        Throwable t = failure(causes, inMod);
        StringWriter trace = new StringWriter();
        t.printStackTrace(new PrintWriter(trace));
        StackTraceElement[] head = t.getStackTrace();
        StringBuilder r = new StringBuilder();
        r.append("---- Minecraft Crash Report ----\n");
        r.append("// Don't be sad, have a hug! <3\n\n");
        r.append("Time: ").append(new SimpleDateFormat("M/d/yy h:mm a").format(new Date())).append('\n');
        r.append("Description: ").append(description).append("\n\n");
        r.append(trace.toString().replace(System.lineSeparator(), "\n"));
        r.append("\n\nA detailed walkthrough of the error, its code path and all known details is as follows:")
            .append('\n');
        for (int i = 0; i < 87; i++) r.append('-');
        r.append("\n\n-- Head --\nStacktrace:\n");
        for (int i = 0; i < Math.min(2, head.length); i++)
            r.append("\tat ").append(head[i]).append('\n');
        r.append("\n-- System Details --\nDetails:\n");
        r.append("\tMinecraft Version: 1.8.9\n");
        r.append("\tOperating System: ").append(System.getProperty("os.name")).append(" (")
            .append(System.getProperty("os.arch")).append(") version ").append(System.getProperty("os.version"))
            .append('\n');
        r.append("\tJava Version: ").append(System.getProperty("java.version")).append(", ")
            .append(System.getProperty("java.vendor")).append('\n');
        r.append("\tLaunched Version: 1.8.9\n\tLWJGL: 2.9.4\n");
        String report = r.toString();

        File folder = new File(gameDir, "crash-reports");
        String stamp = new SimpleDateFormat("yyyy-MM-dd_HH.mm.ss").format(new Date());
        File file = new File(folder, "crash-" + stamp + "-client.txt");
        System.out.println(report);
        if (!folder.isDirectory() && !folder.mkdirs()) {
            System.out.println("#@?@# Game crashed! Crash report could not be saved. #@?@#");
            System.exit(-2);
        }
        Files.write(file.toPath(), report.getBytes(StandardCharsets.UTF_8));
        System.out.println("#@!@# Game crashed! Crash report saved to: #@!@# " + file.getAbsolutePath());
        System.exit(-1);
    }

    // ---- the record of the start ----

    private static void record(Path state, String entry, String[] args) throws IOException {
        StringBuilder j = new StringBuilder();
        j.append("{\"main\":").append(quote(entry));
        j.append(",\"cwd\":").append(quote(new File("").getAbsolutePath()));
        j.append(",\"args\":[");
        for (int i = 0; i < args.length; i++) j.append(i == 0 ? "" : ",").append(quote(args[i]));
        j.append("],\"properties\":{");
        Map<String, String> props = new TreeMap<String, String>();
        for (String name : System.getProperties().stringPropertyNames())
            props.put(name, System.getProperty(name));
        boolean first = true;
        for (Map.Entry<String, String> e : props.entrySet()) {
            j.append(first ? "" : ",").append(quote(e.getKey())).append(':').append(quote(e.getValue()));
            first = false;
        }
        j.append("}}\n");
        Path tmp = state.resolve("game-last-run.txt.tmp");
        Writer w = new OutputStreamWriter(Files.newOutputStream(tmp), StandardCharsets.UTF_8);
        try {
            w.write(j.toString());
        } finally {
            w.close();
        }
        Files.move(tmp, state.resolve("game-last-run.txt"), StandardCopyOption.REPLACE_EXISTING,
                   StandardCopyOption.ATOMIC_MOVE);
    }

    private static String quote(String s) {
        StringBuilder b = new StringBuilder("\"");
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '"' || c == '\\') b.append('\\').append(c);
            else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
            else b.append(c);
        }
        return b.append('"').toString();
    }
}
