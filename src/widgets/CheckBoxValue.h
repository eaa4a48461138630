#pragma once

#include <QCheckBox>

namespace brondel {

// A check box's value as the settings hold it: 0 clear, 1 ticked, 2 greyed.
inline int checkValue(const QCheckBox* box)
{
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    case Qt::Unchecked:
        break;
    }
    return 0;
}

// Greyed is a state the program may set, never one a click leads to: the box leaves its
// third state at the user's first click (keepTwoStatesOnClick).
inline void setCheckValue(QCheckBox* box, int value)
{
    box->setTristate(value == 2);
    box->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

inline void keepTwoStatesOnClick(QCheckBox* box)
{
    QObject::connect(box, &QCheckBox::clicked, box, [box] { box->setTristate(false); });
}

// Ticked means exactly the value 1; a greyed box is not ticked.
inline bool ticked(const QCheckBox* box)
{
    return box->checkState() == Qt::Checked;
}

} // namespace brondel
