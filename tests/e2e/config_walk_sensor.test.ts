// The serial configuration page of the sensor walked with the wheel, the Tab key and the pointer
// (see configWalk.ts).
import { describeWalk, serialWalkStart, WALKS } from './configWalk.ts';

describeWalk('serial sensor configuration page walked', WALKS.sensor, () => serialWalkStart(WALKS.sensor));
