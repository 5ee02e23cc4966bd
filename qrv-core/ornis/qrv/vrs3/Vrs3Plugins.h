#pragma once
// The start-up registration of the VRS service types of this package, in
// the order of their type ids; each id once.
namespace qrvcomm {

// "qrv.vrs.alg.ex.v3", "qrv.vrs.alg.ex.area.select",
// "qrv.corsrelay.caster.src.v3", "qrv.vrs.ntripclt.event",
// "qrv.device.webserv", "qrv.vrs.ntripclt.trace" and the site registry
// "qrv.vrs.site.v1" (once; safe to call again)
void RegisterVrs3Plugins();

}  // namespace qrvcomm
