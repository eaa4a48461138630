#pragma once

namespace brondel {

class frmSpeedTest;
class RunStatePort;

// The test button: starts a run, or asks the running one to stop.
void cmdTestSpeed_Click(frmSpeedTest& speedTest, RunStatePort& runState);

} // namespace brondel
