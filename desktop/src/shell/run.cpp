#include "shell/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/state.hpp"
#include "commands/dock.hpp"
#include "commands/nodes.hpp"
#include "data/legacy.hpp"
#include "data/opened_files.hpp"
#include "server/sync_task.hpp"
#include "shell/app_config.hpp"
#include "shell/dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "update/updater.hpp"

namespace velmar_lib {

namespace {

constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<std::string> page_folder;
    std::optional<velmar_core::Result<AppConfig>> result;
};

void* build_config(void* data) {
    auto& job = *static_cast<ConfigJob*>(data);
    job.result.emplace(run_inner(job.page_folder));
    return nullptr;
}

// The configuration is built on a thread with a stack of a known size: the asset table's
// readers must not depend on the main thread's limit.
AppConfig configuration(std::optional<std::string> page_folder) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIG_STACK_BYTES);
    ConfigJob job{std::move(page_folder), std::nullopt};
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
    TestSeams& seams;
    AppConfig config;
    std::unique_ptr<GtkShell> shell;
    std::unique_ptr<BackgroundSync> background_sync;  // stopped before the shell goes
};

// One program per data folder. The single-instance rule goes through D-Bus and sees only programs
// of the same session; a second one on the folder would open the databases the first holds (and
// could write a new file over one of them). The lock is held until the process ends and is not
// inherited across the restart's exec, which takes it again.
void hold_data_folder() {
    velmar_core::Result<std::filesystem::path> folder = data_dir();
    if (!folder.ok()) return;
    const std::filesystem::path path = folder.value() / "instance.lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "the data folder's lock %s cannot be opened: %s\n", path.c_str(),
                     std::strerror(errno));
        return;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return;
        const std::string text = "Velmar уже открыт с этой папкой данных (" +
                                 folder.value().string() +
                                 ") в другом сеансе. Закройте его и запустите Velmar снова.";
        std::fprintf(stderr, "%s\n", text.c_str());
        dialogs::current().show_start_error(text);
        std::exit(3);
    }
    // Held, on purpose, for the life of the process.
}

gboolean reapply_icon(gpointer data) {
    dock::refresh(*static_cast<GtkShell*>(data));
    return G_SOURCE_REMOVE;
}

// The open database's file is looked at every two seconds, so that a data folder removed while
// the program runs is told at once rather than found at the next start. Once per session.
gboolean watch_storage(gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    static const void* told = nullptr;
    SharedSession session = shell.state().session.get().session;
    if (session && session.get() != told && session->db().file_replaced()) {
        told = session.get();
        shell.emit("storage-lost", JsonAnswer(nlohmann::json(std::string(STORAGE_LOST))));
    }
    return G_SOURCE_CONTINUE;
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
    g_timeout_add_seconds(2, watch_storage, &shell);
}

void on_startup(GApplication* gapp, gpointer data) {
    auto& app = *static_cast<App*>(data);
    // Before anything makes the data folder: the former data is taken only into an empty one.
    legacy::adopt_old_data();
    hold_data_folder();
    // Keeps the data folder at 0700 also when it exists already.
    if (auto folder = data_dir(); !folder.ok())
        std::fprintf(stderr, "%s\n", folder.error().to_string().c_str());
    // Copies a crash left behind; only the first instance gets here, so a second start never
    // removes files the running one has handed out.
    opened_files::remove_all();
    follow_portal_color_scheme();
    app.shell = std::make_unique<GtkShell>(std::move(app.config), GTK_APPLICATION(gapp), app.seams);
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
    app.seams.activated();
    app.shell->present();
}

}  // namespace

void run() {
    static TestSeams none;
    run(none);
}

void run(TestSeams& seams) {
    // GTK's own words (buttons, the file chooser, the print dialog) follow the user's language
    // only once the C library's locale is the environment's.
    std::setlocale(LC_ALL, "");
    // Taken before anything can replace the program's file: an update and a restart use it.
    (void)updater::own_program();
    App app{seams, configuration(seams.page_folder()), nullptr, nullptr};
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
