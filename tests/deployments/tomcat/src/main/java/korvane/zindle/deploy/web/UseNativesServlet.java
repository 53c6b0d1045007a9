// SPDX-License-Identifier: Apache-2.0
package korvane.zindle.deploy.web;

import jakarta.servlet.http.HttpServlet;
import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import korvane.zindle.deploy.UseNatives;
import korvane.zindle.natives.NativeLoader;

/**
 * Loads the natives in this web application's class loader and calls them,
 * answering one line: UseNatives's "natives: used, loaded from FOLDER";
 * "refused: MESSAGE" when the load was refused; "unlinked after a load:
 * MESSAGE" when the load returned but a native was not linked; "failed:
 * ..." otherwise.
 */
public final class UseNativesServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response) throws IOException {
        response.setContentType("text/plain");
        response.setCharacterEncoding(StandardCharsets.UTF_8.name());
        response.getWriter().println(answer());
    }

    private static String answer() {
        try {
            NativeLoader.load();
        } catch (UnsatisfiedLinkError e) {
            return "refused: " + e.getMessage();
        }
        try {
            return UseNatives.use();
        } catch (UnsatisfiedLinkError e) {
            return "unlinked after a load: " + e;
        } catch (RuntimeException e) {
            return "failed: " + e;
        }
    }
}
