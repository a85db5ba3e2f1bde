#include "app/TMainForm.h"
#include "platform/GuardedApplication.h"

int main(int argc, char** argv)
{
    platform::GuardedApplication app(argc, argv);
    TMainForm form;
    form.show();
    return app.exec();
}
