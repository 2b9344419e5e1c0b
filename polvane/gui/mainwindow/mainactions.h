#pragma once

#include <QCoreApplication>

class QAction;
class QMainWindow;

// The window's commands as actions, made as a form's widgets are: object names
// ("actionNew", ...), icons (the theme's where it has one), shortcuts, texts and the
// tool bar that shows them. The window connects them and decides when each is
// enabled; the members are the window's to use, as a form class's are.
class MainActions
{
    Q_DECLARE_TR_FUNCTIONS(MainWindow)

public:
    // Makes the actions as children of window, adds its tool bar and gives Help (F1)
    // to the window itself.
    void setup(QMainWindow *window);
    void retranslate();
    // The commands that change the configuration, off in run mode.
    void setEditingEnabled(bool enabled);

    QAction *newConfig = nullptr;
    QAction *open = nullptr;
    QAction *save = nullptr;
    QAction *saveAs = nullptr;
    QAction *close = nullptr;
    QAction *copy = nullptr;
    QAction *cut = nullptr;
    QAction *paste = nullptr;
    QAction *settings = nullptr;
    QAction *add = nullptr;
    QAction *remove = nullptr;
    QAction *help = nullptr;
    QAction *startStop = nullptr;
    QAction *moveUp = nullptr;
    QAction *moveDown = nullptr;
    QAction *saveTemplate = nullptr;
};
