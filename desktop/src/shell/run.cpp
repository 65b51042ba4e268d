#include "shell/run.hpp"

#include <pthread.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "data/legacy.hpp"
#include "data/opened_files.hpp"
#include "platform/dock.hpp"
#include "router/state.hpp"
#include "server/sync_task.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk_shell.hpp"
#include "update/updater.hpp"

namespace velmar_lib {

namespace {

constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<velmar_core::Result<AppConfig>> result;
};

void* build_config(void* data) {
    static_cast<ConfigJob*>(data)->result.emplace(run_inner());
    return nullptr;
}

// The configuration is built on a thread with a stack of a known size: the asset table's
// readers must not depend on the main thread's limit.
AppConfig configuration() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES);
    ConfigJob job;
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_config, &job) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.result->ok()) {
        std::fprintf(stderr, "building the application configuration failed: %s\n",
                     job.result->error().to_string().c_str());
        std::exit(101);
    }
    return std::move(*job.result).value();
}

struct App {
    AppConfig config;
    std::unique_ptr<GtkShell> shell;
    std::unique_ptr<BackgroundSync> background_sync;  // stopped before the shell goes
};

gboolean reapply_icon(gpointer data) {
    dock::refresh(*static_cast<GtkShell*>(data));
    return G_SOURCE_REMOVE;
}

void set_up(GtkShell& shell) {
    if (shell.config().updater) {
        // The update commands answer through the shell's updater commands.
    }
    shell.state().sync_interval_secs.store(60);
    dock::refresh(shell);
    // The icon again after about 300 ms and 1,500 ms: the window manager may take a while to
    // pick up the first one.
    g_timeout_add(300, reapply_icon, &shell);
    g_timeout_add(1500, reapply_icon, &shell);
}

void on_startup(GApplication* gapp, gpointer data) {
    auto& app = *static_cast<App*>(data);
    // Before anything makes the data folder: the former data is taken only into an empty one.
    legacy::adopt_old_data();
    // Keeps the data folder at 0700 also when it exists already.
    if (auto folder = data_dir(); !folder.ok())
        std::fprintf(stderr, "%s\n", folder.error().to_string().c_str());
    // Copies a crash left behind; only the first instance gets here, so a second start never
    // removes files the running one has handed out.
    opened_files::remove_all();
    follow_portal_color_scheme();
    app.shell = std::make_unique<GtkShell>(std::move(app.config), GTK_APPLICATION(gapp));
    app.shell->create_window();
    set_up(*app.shell);
    GtkShell& shell = *app.shell;
    app.background_sync = std::make_unique<BackgroundSync>(
        shell.state(), [&shell](std::string event, JsonAnswer payload) {
            shell.emit(std::move(event), std::move(payload));
        });
}

void on_shutdown(GApplication*, gpointer) { opened_files::remove_all(); }

void on_activate(GApplication*, gpointer data) {
    auto& app = *static_cast<App*>(data);
    if (!app.shell) return;
    ++app.shell->test_record().activations;
    app.shell->present();
}

}  // namespace

void run() {
    // GTK's own words (buttons, the file chooser, the print dialog) follow the user's language
    // only once the C library's locale is the environment's.
    std::setlocale(LC_ALL, "");
    // Taken before anything can replace the program's file: an update and a restart use it.
    (void)updater::own_program();
    App app{configuration(), nullptr, nullptr};
    // WebKit's DMA-BUF renderer draws nothing without a GPU render node (Xvfb, plain servers):
    // there the shared-memory path is the one that shows the page.
    if (!g_file_test("/dev/dri", G_FILE_TEST_IS_DIR))
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Before GTK starts, so the window's class (which desktops match to the desktop entry)
    // is the application id rather than the binary's name.
    g_set_prgname(IDENTIFIER.data());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        std::fprintf(stderr, "error while running Velmar: cannot open display: %s\n",
                     display ? display : "");
        std::exit(101);
    }
    gdk_set_program_class(IDENTIFIER.data());
    g_set_application_name(PRODUCT_NAME.data());
    GtkApplication* gapp = gtk_application_new(IDENTIFIER.data(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(gapp, "startup", G_CALLBACK(on_startup), &app);
    g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), &app);
    g_signal_connect(gapp, "shutdown", G_CALLBACK(on_shutdown), &app);
    int status = g_application_run(G_APPLICATION(gapp), 0, nullptr);
    app.background_sync.reset();
    app.shell.reset();
    g_object_unref(gapp);
    if (status != 0) {
        std::fprintf(stderr, "error while running Velmar: the application ended with status %d\n",
                     status);
        std::exit(101);
    }
}

}  // namespace velmar_lib
