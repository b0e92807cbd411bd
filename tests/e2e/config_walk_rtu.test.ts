// The serial configuration page of the RTU K32 walked with the wheel, the Tab key and the pointer
// (see configWalk.ts).
import { describeWalk, serialWalkStart, WALKS } from './configWalk.ts';

describeWalk('serial RTU K32 configuration page walked', WALKS.rtu, () => serialWalkStart(WALKS.rtu));
