// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.deploy.tomcat;

import java.io.IOException;
import java.io.InputStream;
import java.lang.ref.WeakReference;
import java.net.HttpURLConnection;
import java.net.Proxy;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.logging.FileHandler;
import java.util.logging.Handler;
import java.util.logging.Logger;
import java.util.logging.SimpleFormatter;
import org.apache.catalina.Context;
import org.apache.catalina.LifecycleException;
import org.apache.catalina.startup.Tomcat;

/**
 * An embedded Tomcat in this JVM that deploys the web application (an
 * exploded folder, korvane.zindle.deploy.web.UseNativesServlet at /use) and
 * asks it over a connector on 127.0.0.1 (port 0) to use the natives; prints
 * one line per step, "STEP: ANSWER", and leaves the verdict to the test.
 *
 * <p>Usage: Launcher own|shared BASE TOMCAT_LOG WEBAPP. "own": the
 * application's WEB-INF/lib holds the natives; deployed, then a second copy
 * beside it, then the first again, then the first undeployed and deployed
 * again, then once more after System.gc(). "shared": the natives are on
 * this class path (Tomcat's shared class loader); two copies, then the
 * first undeployed and deployed again. Tomcat's own log goes to TOMCAT_LOG.
 */
public final class Launcher {
    private final Tomcat tomcat = new Tomcat();
    private final Path webapp;
    private int port;

    private Launcher(Path base, Path webapp) {
        this.webapp = webapp;
        tomcat.setBaseDir(base.toString());
        tomcat.setPort(0);
        tomcat.getConnector().setProperty("address", "127.0.0.1");
        tomcat.setAddDefaultWebXmlToWebapp(false);
        tomcat.getHost();
    }

    public static void main(String[] args) throws Exception {
        logTo(Paths.get(args[2]));
        Launcher launcher = new Launcher(Paths.get(args[1]), Paths.get(args[3]));
        launcher.tomcat.start();
        launcher.port = launcher.tomcat.getConnector().getLocalPort();
        if (args[0].equals("own")) {
            launcher.ownLibraries();
        } else {
            launcher.sharedLibraries();
        }
        launcher.tomcat.stop();
        launcher.tomcat.destroy();
    }

    /** Each application with the natives in its own WEB-INF/lib. */
    private void ownLibraries() throws IOException, LifecycleException {
        Context first = deploy("/first");
        WeakReference<ClassLoader> owner = new WeakReference<>(first.getLoader().getClassLoader());
        answer("first", "/first");
        Context second = deploy("/second");
        answer("second at once", "/second");
        answer("first after the second", "/first");
        undeploy(second);
        undeploy(first);
        first = deploy("/first");
        answer("redeployed", "/first");
        WeakReference<ClassLoader> redeployed = new WeakReference<>(first.getLoader().getClassLoader());
        undeploy(first);
        first = null;
        for (int i = 0; i < 5 && (owner.get() != null || redeployed.get() != null); i++) {
            System.gc();
        }
        System.out.println("gc: after System.gc(), the first application's class loader (the natives' owner) "
                + collected(owner) + ", the refused redeployed one's " + collected(redeployed));
        deploy("/first");
        answer("redeployed after gc", "/first");
    }

    private static String collected(WeakReference<ClassLoader> loader) {
        return loader.get() == null ? "was collected" : "is still reachable";
    }

    /** The natives on this class path, which Tomcat's class loaders share. */
    private void sharedLibraries() throws IOException, LifecycleException {
        Context first = deploy("/first");
        deploy("/second");
        answer("first", "/first");
        answer("second at once", "/second");
        undeploy(first);
        for (int i = 0; i < 2; i++) {
            System.gc();
        }
        deploy("/first");
        answer("redeployed", "/first");
    }

    private Context deploy(String path) {
        return tomcat.addWebapp(path, webapp.toAbsolutePath().toString());
    }

    private void undeploy(Context context) {
        tomcat.getHost().removeChild(context);
    }

    /** Prints "STEP: " and what the application at PATH answered. */
    private void answer(String step, String path) throws IOException {
        URI uri = URI.create("http://127.0.0.1:" + port + path + "/use");
        HttpURLConnection connection = (HttpURLConnection) uri.toURL().openConnection(Proxy.NO_PROXY);
        connection.setConnectTimeout(30_000);
        connection.setReadTimeout(60_000);
        int status = connection.getResponseCode();
        if (status != 200) {
            System.out.println(step + ": HTTP " + status);
            return;
        }
        try (InputStream body = connection.getInputStream()) {
            System.out.println(step + ": " + new String(body.readAllBytes(), StandardCharsets.UTF_8).trim());
        }
    }

    /** Tomcat's own log (java.util.logging) into a file, out of the JVM's output. */
    private static void logTo(Path file) throws IOException {
        Logger root = Logger.getLogger("");
        for (Handler handler : root.getHandlers()) {
            root.removeHandler(handler);
        }
        FileHandler handler = new FileHandler(file.toString());
        handler.setFormatter(new SimpleFormatter());
        root.addHandler(handler);
    }
}
