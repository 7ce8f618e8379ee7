#pragma once
// The studio document routes.
namespace vesk {

class Router;
class Docs;

// GET /api/docs/{kind}, GET|PUT|DELETE /api/doc/{kind}/{id},
// GET|PUT /api/doc/{kind}/{id}/thumb. docs must outlive the router.
void registerDocs(Router& r, Docs& docs);

}  // namespace vesk
