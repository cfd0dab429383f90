#include "alarm/AlarmController.h"
#include "remote/IncidentUploader.h"
#include <QObject>
